#include "audio/Loudness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRIMLY_AVX2_METER 1
#endif

namespace trimly {

namespace {

// BS.1770's loudness of a mean-square energy.
double loudnessOf(double energy)
{
    return energy > 0 ? -0.691 + 10 * std::log10(energy) : -HUGE_VAL;
}

double energyOf(double lufs)
{
    return std::isfinite(lufs) ? std::pow(10.0, (lufs + 0.691) / 10) : 0;
}

// ---- True peak -------------------------------------------------------------
// Four times oversampling by a 48-tap Kaiser-windowed sinc per phase (each
// phase scaled to unity gain), then a parabola through every grid maximum near
// the loudest so far, which finds the peak between grid points. On sines up to
// 0.46 of the sample rate this reads within 0.03 dB of the wave's amplitude;
// what lies closer to half the rate is partly cut, as by any filter this short.

constexpr int oversampling = 4;
constexpr int taps = 48;
constexpr int lead = taps / 2 - 1;   // samples an interval needs before its start
constexpr int history = taps - 1;    // samples kept from one chunk to the next
constexpr int chunkFrames = 4096;

struct Interpolator {
    alignas(32) float c[oversampling - 1][taps];
};

double besselI0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 64 && term > 1e-17 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

Interpolator design()
{
    constexpr double beta = 6;
    Interpolator f{};
    for (int p = 1; p < oversampling; ++p) {
        double sum = 0;
        double c[taps];
        for (int i = 0; i < taps; ++i) {
            const double tau = double(p) / oversampling - double(i - lead);   // distance from sample i
            const double r = tau / (taps / 2);
            const double window = besselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(beta);
            c[i] = std::sin(M_PI * tau) / (M_PI * tau) * window;
            sum += c[i];
        }
        for (int i = 0; i < taps; ++i)
            f.c[p - 1][i] = float(c[i] / sum);
    }
    return f;
}

const Interpolator& interpolator()
{
    static const Interpolator f = design();
    return f;
}

// The values between samples: out[(p - 1) * count + j] at sample j + lead of
// x plus p / 4, for j < count; x holds count + taps - 1 samples. Returns the
// largest magnitude written.
using Interpolate = float (*)(const float* x, int64_t count, const Interpolator& f, float* out);

float interpolatePortable(const float* x, int64_t count, const Interpolator& f, float* out)
{
    float largest = 0;
    for (int p = 0; p < oversampling - 1; ++p) {
        float* o = out + p * count;
        for (int64_t j = 0; j < count; ++j) {
            float acc = 0;
            for (int i = 0; i < taps; ++i)
                acc += f.c[p][i] * x[j + i];
            o[j] = acc;
            largest = std::max(largest, std::fabs(acc));
        }
    }
    return largest;
}

#ifdef TRIMLY_AVX2_METER
// Sixteen outputs of all three phases at once: each pair of sample vectors is
// loaded once for six multiply-adds.
[[gnu::target("avx2,fma")]] float interpolateAvx2(const float* x, int64_t count, const Interpolator& f, float* out)
{
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 largest = _mm256_setzero_ps();
    int64_t j = 0;
    for (; j + 16 <= count; j += 16) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0;
        for (int i = 0; i < taps; ++i) {
            const __m256 lo = _mm256_loadu_ps(x + j + i);
            const __m256 hi = _mm256_loadu_ps(x + j + i + 8);
            const __m256 k0 = _mm256_broadcast_ss(&f.c[0][i]);
            const __m256 k1 = _mm256_broadcast_ss(&f.c[1][i]);
            const __m256 k2 = _mm256_broadcast_ss(&f.c[2][i]);
            a0 = _mm256_fmadd_ps(k0, lo, a0);
            a1 = _mm256_fmadd_ps(k0, hi, a1);
            b0 = _mm256_fmadd_ps(k1, lo, b0);
            b1 = _mm256_fmadd_ps(k1, hi, b1);
            c0 = _mm256_fmadd_ps(k2, lo, c0);
            c1 = _mm256_fmadd_ps(k2, hi, c1);
        }
        _mm256_storeu_ps(out + j, a0);
        _mm256_storeu_ps(out + j + 8, a1);
        _mm256_storeu_ps(out + count + j, b0);
        _mm256_storeu_ps(out + count + j + 8, b1);
        _mm256_storeu_ps(out + 2 * count + j, c0);
        _mm256_storeu_ps(out + 2 * count + j + 8, c1);
        const __m256 m = _mm256_max_ps(_mm256_max_ps(_mm256_max_ps(_mm256_andnot_ps(sign, a0), _mm256_andnot_ps(sign, a1)),
                                                     _mm256_max_ps(_mm256_andnot_ps(sign, b0), _mm256_andnot_ps(sign, b1))),
                                       _mm256_max_ps(_mm256_andnot_ps(sign, c0), _mm256_andnot_ps(sign, c1)));
        largest = _mm256_max_ps(largest, m);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, largest);
    float best = *std::max_element(lanes, lanes + 8);
    for (int p = 0; p < oversampling - 1; ++p)
        for (int64_t k = j; k < count; ++k) {
            float acc = 0;
            for (int i = 0; i < taps; ++i)
                acc += f.c[p][i] * x[k + i];
            out[p * count + k] = acc;
            best = std::max(best, std::fabs(acc));
        }
    return best;
}
#endif

Interpolate chosenInterpolate()
{
#ifdef TRIMLY_AVX2_METER
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return interpolateAvx2;
#endif
    return interpolatePortable;
}

// The largest magnitude of n values in each of four arrays.
using Largest = float (*)(const float* a, const float* b, const float* c, const float* d, int64_t n);

float largestPortable(const float* a, const float* b, const float* c, const float* d, int64_t n)
{
    float m = 0;
    for (int64_t i = 0; i < n; ++i)
        m = std::max(m, std::max(std::max(std::fabs(a[i]), std::fabs(b[i])), std::max(std::fabs(c[i]), std::fabs(d[i]))));
    return m;
}

#ifdef TRIMLY_AVX2_METER
[[gnu::target("avx2")]] float largestAvx2(const float* a, const float* b, const float* c, const float* d, int64_t n)
{
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 m = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 ab = _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(a + i)), _mm256_andnot_ps(sign, _mm256_loadu_ps(b + i)));
        const __m256 cd = _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(c + i)), _mm256_andnot_ps(sign, _mm256_loadu_ps(d + i)));
        m = _mm256_max_ps(m, _mm256_max_ps(ab, cd));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, m);
    return std::max(*std::max_element(lanes, lanes + 8), largestPortable(a + i, b + i, c + i, d + i, n - i));
}
#endif

Largest chosenLargest()
{
#ifdef TRIMLY_AVX2_METER
    if (__builtin_cpu_supports("avx2"))
        return largestAvx2;
#endif
    return largestPortable;
}

// The peak of one channel as a band-limited wave.
class TruePeak {
public:
    // Adds the samples of one chunk (at most chunkFrames).
    // `loudest` is at least the largest magnitude among them.
    void add(const float* samples, int64_t n, float loudest, float* scratch)
    {
        std::memcpy(buffer.data() + size, samples, size_t(n) * sizeof(float));
        size += n;
        const int64_t count = size - history;
        if (count <= 0)
            return;
        static const Interpolate interpolate = chosenInterpolate();
        const float between = interpolate(buffer.data(), count, interpolator(), scratch);
        // A grid value can lie at most 0.7 dB under the peak it stands for.
        if (std::max(between, loudest) >= 0.9f * best)
            refine(count, scratch);
        else {
            before = std::fabs(scratch[2 * count - 1]);   // the last interval's phases 2 and 3
            last = std::fabs(scratch[3 * count - 1]);
        }
        std::memmove(buffer.data(), buffer.data() + count, size_t(history) * sizeof(float));
        size = history;
    }

    double peak() const { return best; }

private:
    // Walks the grid (sample, then the three values after it) and fits a
    // parabola through each local maximum that could pass the loudest so far:
    // a grid value lies at most 0.7 dB under the top it stands for.
    void refine(int64_t count, const float* between)
    {
        static const Largest largest = chosenLargest();
        constexpr int64_t group = 64;
        for (int64_t j = 0; j < count; ++j) {
            // A group of intervals wholly under the floor, with the value
            // before them, holds nothing to fit.
            if (j % group == 0 && j + group <= count && last < 0.9f * best &&
                largest(buffer.data() + j + lead, between + j, between + count + j, between + 2 * count + j, group) <
                    0.9f * best) {
                before = std::fabs(between[count + j + group - 1]);
                last = std::fabs(between[2 * count + j + group - 1]);
                j += group - 1;
                continue;
            }
            const float grid[4] = {std::fabs(buffer[size_t(j + lead)]), std::fabs(between[j]),
                                   std::fabs(between[count + j]), std::fabs(between[2 * count + j])};
            const float floor = 0.9f * best;
            // Most intervals lie wholly under the floor, and the value before
            // them with them: nothing there to fit.
            if (std::max(std::max(grid[0], grid[1]), std::max(grid[2], grid[3])) < floor && last < floor) {
                before = grid[2];
                last = grid[3];
                continue;
            }
            for (const float next : grid) {
                if (last >= 0.9f * best && last >= before && last >= next) {
                    const double a = before, b = last, c = next;
                    const double curve = a - 2 * b + c;
                    const double top = curve < 0 ? b - (a - c) * (a - c) / (8 * curve) : b;
                    best = std::max(best, float(top));
                }
                before = last;
                last = next;
            }
        }
    }

    std::array<float, history + chunkFrames> buffer{};
    int64_t size = 0;
    float best = 0;
    float before = 0, last = 0;   // the grid's two latest values
};

// ---- Loudness --------------------------------------------------------------
// The K-weighting of BS.1770 (a high shelf, then a high pass), as biquads in
// double precision with coefficients for the sample rate.
struct Biquad {
    double b0, b1, b2, a1, a2;
};

std::array<Biquad, 2> kWeighting(double rate)
{
    double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
    double k = std::tan(M_PI * f0 / rate);
    const double vh = std::pow(10.0, gain / 20);
    const double vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1 + k / q + k * k;
    const Biquad shelf{(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                       2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan(M_PI * f0 / rate);
    a0 = 1 + k / q + k * k;
    const Biquad highPass{1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
    return {shelf, highPass};
}

// Channel weights as BS.1770 gives them for the usual order: left, right and
// centre 1, the low-frequency channel 0, the surrounds 1.41; further channels
// are not counted.
double weightOf(int channel)
{
    switch (channel) {
    case 0: case 1: case 2: return 1;
    case 4: case 5: return 1.41;
    default: return 0;
    }
}

class KFilter {
public:
    explicit KFilter(double rate) : stages(kWeighting(rate)) {}

    // The sum of the squares of the filtered samples.
    double add(const float* x, int64_t n)
    {
        double sum = 0;
        for (int64_t i = 0; i < n; ++i)
            sum += square(step(x[i]));
        settle();
        return sum;
    }

    // Two channels at once: their recursions are independent, so the
    // processor runs them side by side.
    static std::pair<double, double> addTwo(KFilter& f, const float* x, KFilter& g, const float* y, int64_t n)
    {
        double sx = 0, sy = 0;
        for (int64_t i = 0; i < n; ++i) {
            sx += square(f.step(x[i]));
            sy += square(g.step(y[i]));
        }
        f.settle();
        g.settle();
        return {sx, sy};
    }

private:
    static double square(double v) { return v * v; }

    double step(double in)
    {
        const Biquad& s = stages[0];
        const Biquad& h = stages[1];
        const double y = s.b0 * in + s1;
        s1 = s.b1 * in - s.a1 * y + s2;
        s2 = s.b2 * in - s.a2 * y;
        const double z = y + h1;   // the high pass's b0 is 1
        h1 = -2 * y - h.a1 * z + h2;
        h2 = y - h.a2 * z;
        return z;
    }

    // Long silence would leave subnormal states, slow on most processors.
    void settle()
    {
        for (double* v : {&s1, &s2, &h1, &h2})
            if (std::fabs(*v) < 1e-30)
                *v = 0;
    }

    std::array<Biquad, 2> stages;
    double s1 = 0, s2 = 0, h1 = 0, h2 = 0;
};

// Everything measured of one region, fed in chunks of interleaved samples.
class Meter {
public:
    Meter(int channels, double rate, bool loudness)
        : channels(channels), loudness(loudness), step(std::max<int64_t>(1, int64_t(rate / 10))),
          peaks(size_t(channels)), planar(size_t(2 * chunkFrames)),
          between(size_t((oversampling - 1) * chunkFrames)), blocks(std::make_shared<std::vector<double>>())
    {
        if (loudness)
            for (int c = 0; c < channels; ++c)
                filters.emplace_back(rate);
    }

    void add(const float* x, int64_t frames)
    {
        const float loudest = maxMagnitude(x, frames * channels, 0);
        largest = std::max(largest, loudest);
        int64_t done = 0;
        while (done < frames) {
            // One piece never crosses the end of a 100 ms step.
            const int64_t n = loudness ? std::min(frames - done, step - fed % step) : frames - done;
            for (int c = 0; c < channels; c += 2) {
                const bool pair = c + 1 < channels;
                const float* from = x + done * channels + c;
                float* first = planar.data();
                float* second = planar.data() + chunkFrames;
                for (int64_t i = 0; i < n; ++i)
                    first[i] = from[i * channels];
                if (pair)
                    for (int64_t i = 0; i < n; ++i)
                        second[i] = from[i * channels + 1];
                peaks[size_t(c)].add(first, n, loudest, between.data());
                if (pair)
                    peaks[size_t(c + 1)].add(second, n, loudest, between.data());
                if (!loudness)
                    continue;
                if (pair && weightOf(c) > 0 && weightOf(c + 1) > 0) {
                    const auto [a, b] = KFilter::addTwo(filters[size_t(c)], first, filters[size_t(c + 1)], second, n);
                    stepEnergy += weightOf(c) * a + weightOf(c + 1) * b;
                } else {
                    if (weightOf(c) > 0)
                        stepEnergy += weightOf(c) * filters[size_t(c)].add(first, n);
                    if (pair && weightOf(c + 1) > 0)
                        stepEnergy += weightOf(c + 1) * filters[size_t(c + 1)].add(second, n);
                }
            }
            done += n;
            fed += n;
            if (loudness && fed % step == 0) {
                recent[size_t(steps++ % 4)] = stepEnergy;
                stepEnergy = 0;
                // Each step from the fourth on closes a 400 ms gating block.
                if (steps >= 4)
                    blocks->push_back((recent[0] + recent[1] + recent[2] + recent[3]) / double(4 * step));
            }
        }
    }

    Level level() const
    {
        Level level;
        level.peak = largest;
        for (const TruePeak& p : peaks)
            level.truePeak = std::max(level.truePeak, p.peak());
        level.truePeak = std::max(level.truePeak, level.peak);
        if (!std::isfinite(largest))   // no level follows from such audio; measures see it as not a number
            level.peak = level.truePeak = largest;
        if (loudness)
            level.blocks = blocks;
        return level;
    }

private:
    int channels;
    bool loudness;
    int64_t step;
    std::vector<TruePeak> peaks;
    std::vector<KFilter> filters;
    std::vector<float> planar, between;
    std::shared_ptr<std::vector<double>> blocks;
    std::array<double, 4> recent{};
    double stepEnergy = 0;
    int64_t fed = 0, steps = 0;
    float largest = 0;   // infinity once a sample is infinite or NaN
};

} // namespace

std::optional<Level> measureLevel(AudioReader& reader, int64_t first, int64_t count, bool loudness)
{
    const int ch = reader.channels();
    const double rate = reader.sampleRate();
    if (ch <= 0 || !(rate > 0))
        return std::nullopt;
    if (!reader.seek(first))
        return std::nullopt;
    Meter meter(ch, rate, loudness);
    std::vector<float> buffer(size_t(chunkFrames) * size_t(ch));
    for (int64_t remaining = count; remaining > 0;) {
        if (reader.stopped())
            return std::nullopt;
        const int64_t got = reader.read(buffer.data(), std::min<int64_t>(remaining, chunkFrames));
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        meter.add(buffer.data(), got);
        remaining -= got;
    }
    return meter.level();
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
