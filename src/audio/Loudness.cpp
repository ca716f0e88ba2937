#include "audio/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace trimly {

namespace {

struct State {
    ebur128_state* st;
    explicit State(ebur128_state* st) : st(st) {}
    ~State() { ebur128_destroy(&st); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

// BS.1770's loudness of a mean-square energy.
double loudnessOf(double energy)
{
    return energy > 0 ? -0.691 + 10 * std::log10(energy) : -HUGE_VAL;
}

double energyOf(double lufs)
{
    return std::isfinite(lufs) ? std::pow(10.0, (lufs + 0.691) / 10) : 0;
}

} // namespace

std::optional<Level> measureLevel(AudioReader& reader, int64_t first, int64_t count, bool loudness)
{
    const int ch = reader.channels();
    const unsigned long rate = (unsigned long)(reader.sampleRate());
    State state(ebur128_init(unsigned(ch), rate, EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK));
    if (!state.st)
        return std::nullopt;
    if (!reader.seek(first))
        return std::nullopt;

    // Fed 100 ms at a time: after each step from the fourth on, the last
    // 400 ms are one gating block, as the standard lays them.
    const int64_t step = std::max<int64_t>(1, int64_t(rate / 10));
    auto blocks = std::make_shared<std::vector<double>>();
    std::vector<float> buffer(size_t(step) * size_t(ch));
    int64_t fed = 0;
    float largest = 0;   // infinity once a sample is infinite or NaN
    for (int64_t remaining = count; remaining > 0;) {
        if (reader.stopped())
            return std::nullopt;
        const int64_t got = reader.read(buffer.data(), std::min(remaining, step - fed % step));
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        largest = maxMagnitude(buffer.data(), got * ch, largest);
        if (ebur128_add_frames_float(state.st, buffer.data(), size_t(got)) != EBUR128_SUCCESS)
            return std::nullopt;
        fed += got;
        remaining -= got;
        if (loudness && fed % step == 0 && fed >= 4 * step) {
            double lufs = 0;
            ebur128_loudness_momentary(state.st, &lufs);
            blocks->push_back(energyOf(lufs));
        }
    }
    Level level;
    for (int c = 0; c < ch; ++c) {
        double sample = 0, truePeak = 0;
        ebur128_sample_peak(state.st, unsigned(c), &sample);
        ebur128_true_peak(state.st, unsigned(c), &truePeak);
        level.peak = std::max(level.peak, sample);
        level.truePeak = std::max(level.truePeak, truePeak);
    }
    if (!std::isfinite(largest))   // no level follows from such audio; measures see it as not a number
        level.peak = level.truePeak = largest;
    if (loudness)
        level.blocks = std::move(blocks);
    return level;
}

double integratedLoudness(const std::vector<std::pair<const std::vector<double>*, double>>& parts)
{
    // Absolute gate: blocks above -70 LUFS; relative gate: 10 LU below their mean.
    const double absolute = energyOf(-70);
    double sum = 0;
    size_t n = 0;
    for (const auto& [blocks, gain] : parts)
        for (double e : *blocks) {
            const double scaled = e * gain * gain;
            if (scaled > absolute) {
                sum += scaled;
                ++n;
            }
        }
    if (n == 0)
        return -HUGE_VAL;
    const double relative = energyOf(loudnessOf(sum / double(n)) - 10);
    double gated = 0;
    size_t m = 0;
    for (const auto& [blocks, gain] : parts)
        for (double e : *blocks) {
            const double scaled = e * gain * gain;
            if (scaled > absolute && scaled > relative) {
                gated += scaled;
                ++m;
            }
        }
    return m == 0 ? -HUGE_VAL : loudnessOf(gated / double(m));
}

} // namespace trimly
