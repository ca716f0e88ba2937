#include "audio/AudioFile.h"
#include "audio/Peaks.h"
#include "AudioFixtures.h"
#include "TestKit.h"
#include "Context.h"

#include <QFile>
#include <sndfile.h>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace trimly;
using fixtures::writeSndfile;

namespace {
constexpr int floatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// The peak of a decoded file as a plain float read sees it.
float floatPeak(const QString& path)
{
    float m = 0;
    for (float x : fixtures::readSndfile(path))
        m = std::max(m, std::fabs(x));
    return m;
}
} // namespace

TEST(Peaks, TakesTheLargestMagnitudeOverAllChannels)
{
    testkit::Scratch s;
    std::vector<float> stereo(2000, 0.f);
    stereo[100] = 0.5f;     // left
    stereo[501] = -0.75f;   // right
    const QString path = s.path("stereo.wav");
    writeSndfile(path, floatWav, 48000, 2, stereo);
    const QString silent = s.path("silent.wav");
    writeSndfile(silent, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, std::vector<float>(4800, 0.f));
    const QString hot = s.path("hot.wav");
    writeSndfile(hot, floatWav, 48000, 1, {0.1f, 1.5f, -0.2f});
    const QString empty = s.path("empty.wav");
    writeSndfile(empty, floatWav, 48000, 1, {});

    Peaks peaks;
    EXPECT_EQ(peaks.measure(path), 0.75);
    EXPECT_EQ(peaks.measure(silent), 0.0);
    EXPECT_EQ(peaks.measure(hot), 1.5);
    EXPECT_EQ(peaks.measure(empty), 0.0);
}

TEST(Peaks, NaNAndInfinityMakeEveryMeasureInfinite)
{
    testkit::Scratch s;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> withNan(100, 0.25f);
    withNan[0] = nan;
    withNan[50] = nan;
    withNan[99] = -0.5f;
    writeSndfile(s.path("nan.wav"), floatWav, 8000, 1, withNan);
    std::vector<float> withInf(100, 0.25f);
    withInf[10] = -inf;
    writeSndfile(s.path("inf.wav"), floatWav, 8000, 1, withInf);
    writeSndfile(s.path("plain.wav"), floatWav, 8000, 1, std::vector<float>(8000, 0.25f));
    EXPECT_EQ(maxMagnitude(withNan.data(), 100, 0), inf);
    for (const Measure measure : {Measure::peak, Measure::truePeak, Measure::loudness}) {
        SCOPED_TRACE(int(measure));
        Context context;
        context.measure = measure;
        Peaks peaks(context);
        EXPECT_EQ(peaks.measure(s.path("nan.wav")), inf);
        EXPECT_EQ(peaks.measure(s.path("inf.wav")), inf);
        EXPECT_TRUE(std::isfinite(*peaks.measure(s.path("plain.wav"))));
    }
}

TEST(Peaks, MeasuresARegionOnlyWhenItLiesWhollyInside)
{
    testkit::Scratch s;
    // 1000 frames at 1000 Hz: quiet, with one loud frame at 999 and a louder at 0.
    std::vector<float> x(1000, 0.1f);
    x[0] = 0.9f;
    x[999] = 0.5f;
    const QString path = s.path("region.wav");
    writeSndfile(path, floatWav, 1000, 1, x);
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* what; std::optional<double> start, length; double peak; };
    const Case cases[] = {
        {"whole file", {}, {}, 0.9},
        {"start without length", 0.5, {}, 0.9},
        {"length without start", {}, 0.1, 0.9},
        {"inside, start cut toward zero", 0.0019, 0.5, 0.1f},
        {"last frame by the ceiling of the length", 0.9985, 0.0011, 0.5},
        {"ends exactly at the end", 0.5, 0.5, 0.5},
        {"one frame past the end", 0.5, 0.501, 0.9},
        {"negative start", -0.1, 0.1, 0.9},
        {"zero length", 0.2, 0, 0.9},
        {"not a number", nan, 0.1, 0.9},
        {"infinite length", 0.1, inf, 0.9},
        {"beyond 64 bits", 1e300, 1, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peaks peaks;
        const auto peak = peaks.measure(path, c.start, c.length);
        ASSERT_TRUE(peak);
        EXPECT_FLOAT_EQ(float(*peak), float(c.peak));
    }
}

TEST(Peaks, CachesEachRegionAndNeverAFailure)
{
    testkit::Scratch s;
    const QString path = s.path("a.wav");
    std::vector<float> x(1000, 0.1f);
    x[0] = 0.9f;
    writeSndfile(path, floatWav, 1000, 1, x);

    Peaks peaks;
    EXPECT_EQ(peaks.measure(path), 0.9f);
    EXPECT_EQ(peaks.measure(path, 0.5, 0.25), 0.1f);
    EXPECT_EQ(peaks.cache().size(), 2);
    EXPECT_TRUE(peaks.cache().contains(path + "|-1|-1"));
    EXPECT_TRUE(peaks.cache().contains(path + "|0.5|0.25"));
    // Served from the cache: the file is gone.
    QFile::remove(path);
    EXPECT_EQ(peaks.measure(path), 0.9f);
    EXPECT_EQ(peaks.measure(path, 0.5, 0.25), 0.1f);

    const QString late = s.path("late.wav");
    EXPECT_FALSE(peaks.measure(late));
    writeSndfile(late, floatWav, 1000, 1, {0.3f});
    EXPECT_EQ(peaks.measure(late), 0.3f);   // asked again, not remembered as missing

    s.file("junk.wav", "not audio at all");
    EXPECT_FALSE(peaks.measure(s.path("junk.wav")));
    EXPECT_FALSE(peaks.measure(s.path("")));
}

TEST(Peaks, IntegerFilesMeasureExactlyAsTheirFloatDecoding)
{
    testkit::Scratch s;
    // Include the most negative value, which decodes to exactly 1.0.
    struct Case { const char* name; int format; int32_t extreme; };
    const Case cases[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, INT32_MIN},
        {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, INT32_MIN},
        {"16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, INT32_MIN},
        {"24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, INT32_MIN},
        {"32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, INT32_MIN},
        {"16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, -1234567890},
        {"24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, INT32_MIN},
        {"32.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 2147483520},
        {"24x.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 987654321},
        {"24.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, -987654321},
        {"24.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 1 << 20},
        {"24.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, INT32_MIN},
        {"f.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0},
        {"d.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0},
        {"flac16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, INT32_MIN},
        {"flac24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, -8388608 * 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = s.path(c.name);
        std::vector<int32_t> ints(3 * 70001);
        for (size_t i = 0; i < ints.size(); ++i)
            ints[i] = int32_t((int64_t(i) * 2654435761u) % 1000000000) - 500000000;
        ints[ints.size() - 2] = c.extreme;   // in the last, partial block
        if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT || (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE) {
            std::vector<float> f(ints.size());
            for (size_t i = 0; i < f.size(); ++i)
                f[i] = float(ints[i]) / 4e8f;
            writeSndfile(path, c.format, 44100, 3, f);
        } else {
            fixtures::writeInts(path, c.format, 44100, 3, ints);
        }
        Peaks peaks;
        const auto peak = peaks.measure(path);
        ASSERT_TRUE(peak);
        EXPECT_EQ(float(*peak), floatPeak(path));
        // A region through the integer path equals the float decoding of it.
        const auto part = peaks.measure(path, 0.1, 0.5);
        ASSERT_TRUE(part);
        const auto all = fixtures::readSndfile(path);
        float m = 0;
        for (size_t i = 4410 * 3; i < (4410 + 22050) * 3; ++i)
            m = std::max(m, std::fabs(all[i]));
        EXPECT_EQ(float(*part), m);
    }
}

TEST(Peaks, DecodesEveryFamily)
{
    testkit::Scratch s;
    // A tone faded in and out: lossy codecs overshoot on abrupt starts.
    auto tone = fixtures::sine(48000, 2, 0.5f);
    for (size_t i = 0; i < 4800; ++i)
        for (size_t c = 0; c < 2; ++c) {
            const float fade = float(i) / 4800;
            tone[2 * i + c] *= fade;
            tone[tone.size() - 2 * i - 2 + c] *= fade;
        }
    struct Case { const char* name; int format; double tolerance; };
    const Case sndfileCases[] = {
        {"t.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1e-6},
        {"t.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.08},
        {"t.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 0.08},
        {"t.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.08},
        {"t.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1e-6},
    };
    Peaks peaks;
    for (const Case& c : sndfileCases) {
        SCOPED_TRACE(c.name);
        writeSndfile(s.path(c.name), c.format, 48000, 2, tone);
        const auto peak = peaks.measure(s.path(c.name));
        ASSERT_TRUE(peak);
        EXPECT_NEAR(*peak, 0.5, c.tolerance);
    }
    fixtures::encodeFfmpeg(s.path("t.m4a"), "aac", "ipod", 48000, 2, tone);
    fixtures::encodeFfmpeg(s.path("t.wv"), "wavpack", "wv", 48000, 2, tone);
    const auto m4a = peaks.measure(s.path("t.m4a"));
    ASSERT_TRUE(m4a);
    EXPECT_NEAR(*m4a, 0.5, 0.08);
    const auto wv = peaks.measure(s.path("t.wv"));
    ASSERT_TRUE(wv);
    EXPECT_NEAR(*wv, 0.5, 1e-6);
}

TEST(Peaks, FindsExactRegionsInFilesOnlyFfmpegReads)
{
    testkit::Scratch s;
    // WavPack is lossless: regions must be frame-exact.
    std::vector<float> x(100000, 0.125f);
    x[70000] = 0.75f;
    x[30000] = 0.5f;
    const QString path = s.path("r.wv");
    fixtures::encodeFfmpeg(path, "wavpack", "wv", 10000, 1, x);

    auto reader = AudioReader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->frames(), 100000);
    Peaks peaks;
    EXPECT_NEAR(*peaks.measure(path, 7.0, 0.0001), 0.75, 1e-6);       // frame 70000 only
    EXPECT_NEAR(*peaks.measure(path, 7.0001, 2.9999), 0.125, 1e-6);   // just after it
    EXPECT_NEAR(*peaks.measure(path, 2.0, 1.0001), 0.5, 1e-6);        // back again to frame 30000
    EXPECT_NEAR(*peaks.measure(path, 2.0, 10.0), 0.75, 1e-6);         // past the end: whole file

    auto again = AudioReader::open(path);
    std::vector<float> buf(10);
    ASSERT_TRUE(again->seek(69995));
    ASSERT_EQ(again->read(buf.data(), 10), 10);
    EXPECT_NEAR(buf[5], 0.75, 1e-6);
    ASSERT_TRUE(again->seek(29999));   // backwards
    ASSERT_EQ(again->read(buf.data(), 2), 2);
    EXPECT_NEAR(buf[1], 0.5, 1e-6);
}

TEST(Peaks, SeeksCompressedFilesToTheSameSamplesASequentialReadGives)
{
    testkit::Scratch s;
    // Decoders that carry state from block to block must have run in before
    // the wanted frame and land exactly on it. mpg123 started part-way may
    // round a sample differently in its last bits; every other decoder matches
    // bit for bit.
    struct Case { const char* name; int format; const char* codec; const char* container; int rate; float tolerance; };
    const Case cases[] = {
        {"s.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, nullptr, nullptr, 48000, 1e-6f},
        {"s22.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, nullptr, nullptr, 22050, 1e-6f},
        {"s.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, nullptr, nullptr, 44100, 0},
        {"s.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, nullptr, nullptr, 48000, 0},
        {"s.m4a", 0, "aac", "ipod", 44100, 0},
        {"s.wv", 0, "wavpack", "wv", 48000, 0},
    };
    // A lambda per case, so that a failed assertion ends only its own case.
    auto check = [&](const Case& c) {
        const QString path = s.path(c.name);
        const auto x = fixtures::notes(int64_t(c.rate) * 12, 2, c.rate);
        if (c.codec)
            fixtures::encodeFfmpeg(path, c.codec, c.container, c.rate, 2, x);
        else
            writeSndfile(path, c.format, c.rate, 2, x);
        auto whole = AudioReader::open(path);
        ASSERT_TRUE(whole);
        const int64_t n = whole->frames();
        ASSERT_GT(n, int64_t(c.rate) * 11);
        std::vector<float> all(size_t(n) * 2);
        ASSERT_EQ(whole->read(all.data(), n), n);

        // One reader moving about: far ahead, back, a little ahead, to the start, to the end.
        auto reader = AudioReader::open(path);
        std::vector<float> got(4096 * 2);
        for (int64_t at : {n / 2 + 123, n / 5, n / 5 + 5000, int64_t(1), n * 3 / 4, n - 4096}) {
            SCOPED_TRACE(at);
            ASSERT_TRUE(reader->seek(at));
            ASSERT_EQ(reader->read(got.data(), 4096), 4096);
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], all[size_t(at) * 2 + i], c.tolerance) << i;
        }

        // Regions as a project asks for them, each through a fresh reader: the
        // peak of the same frames of the sequential read.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> startAt(0, 9), lasting(0.05, 2.5);
        std::vector<std::pair<double, double>> regions = {{2.5, 2.0}, {0.01, 0.3}};
        for (int i = 0; i < 8; ++i)
            regions.emplace_back(startAt(random), lasting(random));
        Peaks peaks;
        for (const auto& [start, length] : regions) {
            SCOPED_TRACE(start);
            const auto first = size_t(double(c.rate) * start);
            const auto count = size_t(std::ceil(double(c.rate) * length));
            float expected = 0;
            for (size_t i = first * 2; i < (first + count) * 2; ++i)
                expected = std::max(expected, std::fabs(all[i]));
            const auto peak = peaks.measure(path, start, length);
            ASSERT_TRUE(peak);
            EXPECT_NEAR(20 * std::log10(*peak / expected), 0, 0.001);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

TEST(Peaks, ReadsALongFileInPiecesAndFindsThePeakWhereverItLies)
{
    // A file of 72 MB, larger than its share of the work, is read in pieces by
    // several workers: the loudest sample counts at the first frame, on either
    // side of the pieces' border and at the last frame, and the answer is the
    // one a single worker gives. Beside it a short file, read whole.
    testkit::Scratch s;
    const int64_t frames = 9'437'184;   // 72 MiB of stereo float
    std::vector<float> quiet(size_t(frames) * 2);
    for (size_t i = 0; i < quiet.size(); ++i)
        quiet[i] = float(0.25 * std::sin(double(i) * 0.001));
    writeSndfile(s.path("long.wav"), floatWav, 48000, 2, quiet);
    quiet.clear();
    quiet.shrink_to_fit();
    writeSndfile(s.path("short.wav"), floatWav, 48000, 2, fixtures::sine(4800, 2, 0.5f));
    auto set = [&](int64_t frame, float value) {
        SF_INFO info{};
        SNDFILE* f = sf_open(s.path("long.wav").toLocal8Bit().constData(), SFM_RDWR, &info);
        ASSERT_NE(f, nullptr);
        const float both[2] = {value, value};
        sf_seek(f, frame, SEEK_SET);
        EXPECT_EQ(sf_writef_float(f, both, 1), 1);
        sf_close(f);
    };
    for (const int64_t at : {int64_t(0), frames / 2 - 1, frames / 2, frames - 1}) {
        SCOPED_TRACE(at);
        const float saved = float(0.25 * std::sin(double(2 * at) * 0.001));
        set(at, -0.875f);
        for (const int threads : {1, 4}) {
            Context context;
            context.threads = threads;
            Peaks peaks(context);
            peaks.want(s.path("long.wav"));
            peaks.want(s.path("short.wav"));
            peaks.measureWanted();
            EXPECT_EQ(peaks.answer(Peaks::keyFor(s.path("long.wav"))), 0.875);
            EXPECT_NEAR(*peaks.answer(Peaks::keyFor(s.path("short.wav"))), 0.5, 1e-6);
        }
        set(at, saved);
    }
}
