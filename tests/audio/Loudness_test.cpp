#include "audio/Loudness.h"
#include "Context.h"
#include "audio/Peaks.h"
#include "AudioFixtures.h"
#include "TestKit.h"

#include <ebur128.h>
#include <sndfile.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <string_view>
#include <gtest/gtest.h>

using namespace trimly;

namespace {

// A stereo sine of `hz` at a peak of `dbfs` (both channels in phase), as EBU
// Tech 3341 lays out its test signals, written as 32-bit float.
QString sineFile(const testkit::Scratch& s, const QString& name, double hz, double dbfs, double seconds, int rate = 48000,
                 double phase = 0)
{
    const auto frames = int64_t(seconds * rate);
    std::vector<float> x(size_t(frames) * 2);
    const double a = std::pow(10.0, dbfs / 20);
    for (int64_t i = 0; i < frames; ++i)
        x[size_t(2 * i)] = x[size_t(2 * i + 1)] = float(a * std::sin(2 * M_PI * hz * double(i) / rate + phase));
    fixtures::writeSndfile(s.path(name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 2, x);
    return s.path(name);
}

double lufs(const QString& path)
{
    Context context;
    context.measure = Measure::loudness;
    Peaks peaks(context);
    return 20 * std::log10(*peaks.measure(path));
}

} // namespace

TEST(Loudness, ReadsTheEbuReferenceSignals)
{
    testkit::Scratch s;
    // EBU Tech 3341, case 1 and 2: a 1 kHz sine at -23 and -33 dBFS reads -23 and -33 LUFS.
    EXPECT_NEAR(lufs(sineFile(s, "a.wav", 1000, -23, 20)), -23.0, 0.1);
    EXPECT_NEAR(lufs(sineFile(s, "b.wav", 1000, -33, 20)), -33.0, 0.1);
    // Gating: 10 s at -23 then 10 s at -80 (below the absolute gate) still reads -23.
    const QString loud = sineFile(s, "loud.wav", 1000, -23, 10);
    const QString quiet = sineFile(s, "quiet.wav", 1000, -80, 10);
    Context context;
    context.measure = Measure::loudness;
    Peaks peaks(context);
    peaks.measure(loud);
    peaks.measure(quiet);
    EXPECT_NEAR(20 * std::log10(*peaks.level({{Peaks::keyFor(loud), 1}, {Peaks::keyFor(quiet), 1}})), -23.0, 0.1);
    // Two regions as one programme, each at its gain: -23 at 0 dB and -23 at -6 dB.
    EXPECT_NEAR(20 * std::log10(*peaks.level({{Peaks::keyFor(loud), 1}, {Peaks::keyFor(loud), 0.5}})),
                10 * std::log10((1 + 0.25) / 2) - 23, 0.1);
    // Under 400 ms: no gating block, no loudness.
    EXPECT_EQ(lufs(sineFile(s, "short.wav", 1000, -23, 0.3)), -HUGE_VAL);
}

TEST(Loudness, AgreesWithLibebur128)
{
    // libebur128 is the reference: its integrated loudness of the same samples,
    // at the usual rates and channel counts (5.1 weights the surrounds and
    // leaves out the low-frequency channel), with stretches below both gates.
    struct Case {
        int rate, channels;
        double seconds;
    };
    for (const Case c : {Case{48000, 2, 12}, Case{44100, 1, 9.5}, Case{96000, 2, 5}, Case{48000, 6, 7}, Case{22050, 2, 6}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        testkit::Scratch s;
        const auto frames = size_t(c.seconds * c.rate);
        std::vector<float> x(frames * size_t(c.channels));
        for (size_t i = 0; i < frames; ++i) {
            const double t = double(i) / c.rate;
            double envelope = 0.05 + 0.6 * std::abs(std::sin(t * 0.7));   // loud and quiet stretches
            if (t > 2 && t < 3)
                envelope = 0.0001;   // under the absolute gate
            for (int ch = 0; ch < c.channels; ++ch)
                x[i * size_t(c.channels) + size_t(ch)] =
                    float(envelope / (1 + ch) * std::sin(2 * M_PI * (110.0 * (ch + 1) + 37 * ch * ch) * t + ch) +
                          0.05 * std::sin(2 * M_PI * 9000 * t * (1 + 0.1 * ch)));
        }
        fixtures::writeSndfile(s.path("v.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.rate, c.channels, x);
        ebur128_state* st = ebur128_init(unsigned(c.channels), static_cast<unsigned long>(c.rate), EBUR128_MODE_I);
        ebur128_add_frames_float(st, x.data(), frames);
        double reference = 0;
        ebur128_loudness_global(st, &reference);
        ebur128_destroy(&st);
        EXPECT_NEAR(lufs(s.path("v.wav")), reference, 0.01);
    }
}

TEST(TruePeak, FindsPeaksBetweenSamples)
{
    // A sine at a quarter of the sample rate, 45 degrees off: every sample sits
    // at 0.707 of the wave's peak, which lies between them (3 dB higher).
    testkit::Scratch s;
    const QString path = sineFile(s, "tp.wav", 12000, -6, 2, 48000, M_PI / 4);
    Context context;
    context.measure = Measure::truePeak;
    Peaks truePeaks(context);
    Peaks samplePeaks;
    const double truePeak = 20 * std::log10(*truePeaks.measure(path));
    const double samplePeak = 20 * std::log10(*samplePeaks.measure(path));
    EXPECT_NEAR(samplePeak, -6 - 3.01, 0.05);
    EXPECT_NEAR(truePeak, -6, 0.05);
}

namespace {

double besselI0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 80; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The peak of the band-limited wave through `x` (silence around it): the wave
// rebuilt sixteen times between samples with a 512-tap sinc, each grid maximum
// refined by a parabola.
double reconstructedPeak(const std::vector<float>& x)
{
    constexpr int factor = 16, half = 256;
    constexpr double beta = 12;
    std::vector<double> kernel(size_t(factor * 2 * half + 1));
    for (size_t k = 0; k < kernel.size(); ++k) {
        const double tau = (double(k) - factor * half) / factor;
        const double r = tau / half;
        kernel[k] = (tau == 0 ? 1 : std::sin(M_PI * tau) / (M_PI * tau)) * besselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) /
                    besselI0(beta);
    }
    const auto n = int64_t(x.size());
    std::vector<double> grid;
    grid.reserve(size_t(n * factor));
    for (int64_t i = 0; i < n; ++i)
        for (int p = 0; p < factor; ++p) {
            double v = 0;
            for (int64_t j = std::max<int64_t>(0, i - half + 1); j <= std::min(n - 1, i + half); ++j)
                v += x[size_t(j)] * kernel[size_t((i - j) * factor + p + factor * half)];
            grid.push_back(std::abs(v));
        }
    double best = 0;
    for (size_t g = 1; g + 1 < grid.size(); ++g) {
        const double a = grid[g - 1], b = grid[g], c = grid[g + 1];
        const double curve = a - 2 * b + c;
        best = std::max(best, b >= a && b >= c && curve < 0 ? b - (a - c) * (a - c) / (8 * curve) : b);
    }
    return best;
}

} // namespace

TEST(TruePeak, ReadsTheBandLimitedWaveWithinFiveHundredthsOfADecibel)
{
    // Tones up to 20 kHz at 44.1 kHz and 22 kHz at 48 kHz, at phases that keep
    // every sample off the crest, and signals whose peaks fall between
    // samples: the worst reading against the rebuilt wave, both ways.
    constexpr int frames = 4096, fade = 512;
    struct Case {
        const char* name;
        std::function<double(int)> wave;
    };
    auto tone = [](double cycles, double phase) { return [=](int i) { return 0.5 * std::sin(2 * M_PI * cycles * i + phase); }; };
    // Noise as recordings hold it: white, then cut above 0.45 of the rate as
    // converters and resamplers do (a 255-tap windowed sinc). Content closer
    // to half the rate is partly cut by the meter's filter and reads low.
    uint32_t seed = 12345;
    std::vector<double> white(frames + 254), noise(frames);
    for (double& v : white) {
        seed = seed * 1664525u + 1013904223u;
        v = (double(seed >> 8) / double(1u << 24) - 0.5) * 1.2;
    }
    for (int i = 0; i < frames; ++i)
        for (int k = -127; k <= 127; ++k) {
            const double window = 0.5 + 0.5 * std::cos(M_PI * k / 128);
            noise[size_t(i)] += white[size_t(i + 127 + k)] * (k == 0 ? 0.9 : std::sin(0.9 * M_PI * k) / (M_PI * k)) * window;
        }
    const std::vector<Case> cases = {
        {"fs/4 at 45 degrees", tone(0.25, M_PI / 4)},
        {"fs/3", tone(1.0 / 3, 0.3)},
        {"3fs/8", tone(0.375, 0.2)},
        {"2fs/5", tone(0.4, 0.1)},
        {"20 kHz at 48 kHz", tone(20000.0 / 48000, 0.05)},
        {"7fs/16", tone(0.4375, 0.15)},
        {"20 kHz at 44.1 kHz", tone(20000.0 / 44100, 0.4)},
        {"22 kHz at 48 kHz", tone(22000.0 / 48000, 0.25)},
        {"square at fs/4", [](int i) { return (i / 2) % 2 ? -0.5 : 0.5; }},
        {"one pair of full samples", [](int i) { return i == frames / 2 || i == frames / 2 + 1 ? 0.5 : 0.0; }},
        {"two tones near Nyquist", [](int i) { return 0.3 * std::sin(2 * M_PI * 0.43 * i) + 0.3 * std::sin(2 * M_PI * 0.45 * i + 1); }},
        {"noise up to 0.45 of the rate", [&](int i) { return noise[size_t(i)]; }},
    };
    double under = 0, over = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x(frames);
        for (int i = 0; i < frames; ++i) {
            const double edge = std::min(1.0, std::min(i, frames - 1 - i) / double(fade));
            x[size_t(i)] = float(c.wave(i) * (std::string_view(c.name).starts_with("one") ? 1 : 0.5 - 0.5 * std::cos(M_PI * edge)));
        }
        testkit::Scratch s;
        std::vector<float> stereo(2 * x.size());
        for (size_t i = 0; i < x.size(); ++i)
            stereo[2 * i] = stereo[2 * i + 1] = x[i];
        fixtures::writeSndfile(s.path("x.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, stereo);
        Context context;
        context.measure = Measure::truePeak;
        Peaks peaks(context);
        const double read = 20 * std::log10(*peaks.measure(s.path("x.wav")));
        const double ideal = 20 * std::log10(reconstructedPeak(x));
        EXPECT_NEAR(read, ideal, 0.05);
        under = std::min(under, read - ideal);
        over = std::max(over, read - ideal);
    }
    std::cout << "true peak against the rebuilt wave: " << under << " to +" << over << " dB\n";
}
