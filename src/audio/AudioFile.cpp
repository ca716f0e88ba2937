#include "audio/AudioFile.h"
#include "audio/Decoders.h"
#include "Engine.h"
#include "Paths.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <vector>

namespace trimly {

std::unique_ptr<AudioReader> AudioReader::open(const QString& path, QString* error)
{
    // Only regular files: a pipe would block, a device would never end.
    if (!statusOf(path).regular) {
        if (error)
            *error = pick(QStringLiteral("It is not a regular file."), QStringLiteral("Normal bir dosya değil."));
        return nullptr;
    }
    // libsndfile first; FFmpeg for what it cannot open.
    QString reason;
    if (auto reader = openSndfile(path, &reason))
        return reader;
    if (auto reader = openFfmpeg(path))
        return reader;
    if (error)
        *error = reason;
    return nullptr;
}

float maxMagnitude(const float* x, int64_t n, float start)
{
    // Four vectors of four independent maxima, so the loop never waits on one
    // running value. "a > m ? a : m" keeps m when a is NaN (and is what the
    // processor's max instruction does).
    using V = float __attribute__((vector_size(16)));
    using U = uint32_t __attribute__((vector_size(16)));
    const U noSign = {0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu};
    auto magnitude = [&](const float* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return V(U(v) & noSign);
    };
    V m0 = {start, start, start, start}, m1 = m0, m2 = m0, m3 = m0;
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const V a0 = magnitude(x + i), a1 = magnitude(x + i + 4), a2 = magnitude(x + i + 8), a3 = magnitude(x + i + 12);
        m0 = a0 > m0 ? a0 : m0;
        m1 = a1 > m1 ? a1 : m1;
        m2 = a2 > m2 ? a2 : m2;
        m3 = a3 > m3 ? a3 : m3;
    }
    float best = start;
    for (const V& m : {m0, m1, m2, m3})
        for (int j = 0; j < 4; ++j)
            best = m[j] > best ? m[j] : best;
    for (; i < n; ++i) {
        const float a = std::fabs(x[i]);
        best = a > best ? a : best;
    }
    return best;
}

std::optional<float> AudioReader::peak(int64_t first, int64_t count)
{
    const int ch = channels();
    std::vector<float> buffer(size_t(audioBlockFrames * ch));
    if (!seek(first))
        return std::nullopt;
    float peak = 0;
    for (int64_t remaining = count; remaining > 0;) {
        if (stopped())
            return std::nullopt;
        const int64_t got = read(buffer.data(), std::min(remaining, audioBlockFrames));
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        peak = maxMagnitude(buffer.data(), got * ch, peak);
        remaining -= got;
    }
    return peak;
}

namespace {
// RIFF sizes are 32-bit; keep room for the header chunks.
constexpr uint64_t plainWaveLimit = 0xFFFFFFFFull - 4096;
std::atomic<uint64_t> dataLimit{plainWaveLimit};
} // namespace

uint64_t waveDataLimit()
{
    return dataLimit.load();
}

void setWaveDataLimitForTesting(uint64_t bytes)
{
    dataLimit.store(bytes);
}

} // namespace trimly
