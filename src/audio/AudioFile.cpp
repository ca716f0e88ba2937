/*
 * Opens audio through one of two decoders behind a common reader, finds peaks through that reader,
 * and holds the size limit for wave data. Each way of opening returns the first reader a decoder
 * yields, or null with a reason if the caller passed a string for it.
 */
#include "audio/AudioFile.h"
#include "audio/Decoders.h"
#include "audio/Scans.h"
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
    // The reason is libsndfile's even though FFmpeg failed last, since openFfmpeg() is given no
    // string to fill.
    if (error)
        *error = reason;
    return nullptr;
}

std::unique_ptr<AudioReader> AudioReader::open(std::shared_ptr<ByteSource> source, const QString& name, QString* error)
{
    QString reason;
    if (auto reader = openSndfile(source, &reason))
        return reader;
    if (auto reader = openFfmpeg(source, name))
        return reader;
    if (error)
        *error = reason;
    return nullptr;
}

std::unique_ptr<AudioReader> AudioReader::open(const QByteArray& bytes, const QString& name, QString* error)
{
    return open(bytesSource(bytes), name, error);
}

float maxMagnitude(const float* x, int64_t n, float start)
{
    return scans().floats(x, n, start);
}

// Moves the reader's position and does not put it back. Data that ends before `count` frames still
// gives a peak, 0 if nothing was read; a failed seek or read, or a stop, gives no value.
std::optional<float> AudioReader::peak(int64_t first, int64_t count)
{
    const int ch = channels();
    const int64_t block = blockFramesFor(ch);
    std::vector<float> buffer(size_t(block * ch));
    if (!seek(first))
        return std::nullopt;
    float peak = 0;
    for (int64_t remaining = count; remaining > 0;) {
        // Asked before each block, so a stop takes effect after at most one more read.
        if (stopped())
            return std::nullopt;
        const int64_t got = read(buffer.data(), std::min(remaining, block));
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        // `got` counts frames but the buffer holds samples: 1000 stereo frames are 2000 values.
        // Passing the peak so far as the start carries it across blocks.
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
    // Stored as given, zero included, and in force for the whole process until set again.
    dataLimit.store(bytes);
}

} // namespace trimly
