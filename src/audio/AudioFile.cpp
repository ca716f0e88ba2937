#include "audio/AudioFile.h"
#include "audio/Decoders.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <vector>

namespace trimly {

std::unique_ptr<AudioReader> AudioReader::open(const QString& path, QString* error)
{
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
    // Eight independent maxima let the loop run without waiting on one running
    // value; "a > m ? a : m" keeps m when a is NaN.
    float m[8];
    std::fill(m, m + 8, start);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j) {
            const float a = std::fabs(x[i + j]);
            m[j] = a > m[j] ? a : m[j];
        }
    for (; i < n; ++i) {
        const float a = std::fabs(x[i]);
        m[0] = a > m[0] ? a : m[0];
    }
    float best = m[0];
    for (int j = 1; j < 8; ++j)
        best = m[j] > best ? m[j] : best;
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
