#include "audio/Loudness.h"
#include "Context.h"
#include "audio/Peaks.h"
#include "AudioFixtures.h"
#include "TestKit.h"

#include <ebur128.h>
#include <sndfile.h>

#include <cmath>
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

TEST(Loudness, AgreesWithItsLibraryOnAWholeFile)
{
    // The gating done here over the blocks gives libebur128's own integrated loudness.
    testkit::Scratch s;
    std::vector<float> x(48000 * 12 * 2);
    for (size_t i = 0; i < x.size() / 2; ++i) {
        const double t = double(i) / 48000;
        const double envelope = 0.05 + 0.6 * std::abs(std::sin(t * 0.7));   // loud and quiet stretches
        x[2 * i] = float(envelope * std::sin(2 * M_PI * 220 * t));
        x[2 * i + 1] = float(envelope * 0.5 * std::sin(2 * M_PI * 3300 * t + 1));
    }
    fixtures::writeSndfile(s.path("v.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, x);
    ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I);
    ebur128_add_frames_float(st, x.data(), x.size() / 2);
    double reference = 0;
    ebur128_loudness_global(st, &reference);
    ebur128_destroy(&st);
    EXPECT_NEAR(lufs(s.path("v.wav")), reference, 0.01);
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
    EXPECT_GT(truePeak - samplePeak, 0.5);
    EXPECT_NEAR(truePeak, -6, 0.6);
}
