#include "audio/Peaks.h"
#include "audio/AudioFile.h"

#include <charconv>
#include <cmath>

namespace trimly {

namespace {

QString exact(double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);   // shortest round trip
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

// A frame index from seconds, when it is finite and fits 64 bits.
std::optional<int64_t> frameIndex(double frames)
{
    if (!std::isfinite(frames) || frames >= 9.2e18 || frames <= -9.2e18)
        return std::nullopt;
    return int64_t(frames);
}

} // namespace

std::optional<double> Peaks::measure(const QString& path, std::optional<double> start, std::optional<double> length)
{
    const QString key = path + QLatin1Char('|') + exact(start.value_or(-1)) + QLatin1Char('|') + exact(length.value_or(-1));
    if (const auto hit = answers.constFind(key); hit != answers.constEnd())
        return *hit;

    auto reader = AudioReader::open(path);
    if (!reader)
        return std::nullopt;

    int64_t first = 0;
    int64_t count = -1;   // the whole file
    if (start && length) {
        const double rate = reader->sampleRate();
        const auto from = frameIndex(rate * *start);                 // cut toward zero
        const auto span = frameIndex(std::ceil(rate * *length));
        if (from && span && *from >= 0 && *span >= 1) {
            int64_t total = lengths.value(path, -1);
            if (total < 0 && (total = reader->frames()) >= 0)
                lengths.insert(path, total);
            if (total >= 0 && *span <= total && *from <= total - *span) {
                first = *from;
                count = *span;
            }
        }
    }
    if (count < 0)
        count = INT64_MAX;   // read to the end: no decoder needs its length for that

    const auto peak = reader->peak(first, count);
    if (!peak)
        return std::nullopt;
    answers.insert(key, double(*peak));
    return double(*peak);
}

} // namespace trimly
