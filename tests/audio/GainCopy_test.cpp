#include "audio/AudioFile.h"
#include "audio/GainCopy.h"
#include "audio/Peaks.h"
#include "AudioFixtures.h"
#include "Engine.h"
#include "TestKit.h"

#include <QFile>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace trimly;

using testkit::errorOf;

namespace {

struct Limit {   // lowers the plain WAVE size limit for one test
    explicit Limit(uint64_t bytes) : saved(waveDataLimit()) { setWaveDataLimitForTesting(bytes); }
    ~Limit() { setWaveDataLimitForTesting(saved); }
    uint64_t saved;
};
} // namespace

TEST(GainCopy, ScalesEverySampleIntoAFloatWave)
{
    testkit::Scratch s;
    std::vector<float> x = fixtures::sine(70000, 2, 0.9f);
    x[1001] = -0.9f;
    const QString src = s.path("src.wav");
    fixtures::writeSndfile(src, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, x);
    const std::vector<float> decoded = fixtures::readSndfile(src);

    for (double gain : {0.5, 2.0}) {
        SCOPED_TRACE(gain);
        const QString dst = s.path(QString("out %1.wav").arg(gain));
        float written = -1;
        writeGainCopy(src, dst, gain, nullptr, true, &written);
        int rate = 0, channels = 0, format = 0;
        const auto out = fixtures::readSndfile(dst, &rate, &channels, &format);
        EXPECT_EQ(rate, 44100);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        ASSERT_EQ(out.size(), decoded.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], decoded[i] * float(gain)) << i;
        Peaks peaks;
        EXPECT_NEAR(*peaks.measure(dst), 0.9 * gain, 1e-6);   // 1.8: no clipping
        EXPECT_EQ(written, *peaks.measure(dst));   // the peak of what it wrote, exactly
    }
    // The file on disk is little-endian IEEE float (format tag 3) WAVE.
    const QByteArray bytes = testkit::readAll(s.path("out 2.wav"));
    EXPECT_EQ(bytes.left(4), "RIFF");
    EXPECT_EQ(bytes.mid(8, 4), "WAVE");
    EXPECT_EQ(bytes.mid(20, 2), QByteArray("\x03\x00", 2));
    EXPECT_EQ(bytes.mid(34, 2), QByteArray("\x20\x00", 2));
}

TEST(GainCopy, ThePeakOfWhatItWritesIsInfiniteForNaNAndInfinity)
{
    testkit::Scratch s;
    for (const float odd : {std::nanf(""), INFINITY}) {
        SCOPED_TRACE(odd);
        std::vector<float> x = fixtures::sine(5000, 1, 0.25f);
        x[4000] = odd;
        const QString src = s.path(QString("odd %1.wav").arg(double(odd)));
        fixtures::writeSndfile(src, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x);
        const QString dst = s.path(QString("odd out %1.wav").arg(double(odd)));
        float written = -1;
        writeGainCopy(src, dst, 1.0, nullptr, false, &written);
        Peaks peaks;
        EXPECT_EQ(written, *peaks.measure(dst));
        EXPECT_EQ(written, INFINITY);
    }
}

TEST(GainCopy, CarriesBroadcastWaveChunksIntoTheCopy)
{
    // A recorder's take: bext with its time reference, and iXML.
    using Bext = SF_BROADCAST_INFO_VAR(1024);
    testkit::Scratch s;
    const QString src = s.path("take.wav");
    const QByteArray ixml = "<?xml version=\"1.0\"?><BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE></BWFXML>";
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(QFile::encodeName(src).constData(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        Bext bext{};
        std::strcpy(bext.description, "Kick in");
        std::strcpy(bext.originator, "Field recorder");
        bext.time_reference_low = 0x89ABCDEF;
        bext.time_reference_high = 1;
        bext.version = 1;
        std::strcpy(bext.coding_history, "A=PCM,F=48000,W=24,M=stereo,T=recorder\r\n");
        bext.coding_history_size = uint32_t(std::strlen(bext.coding_history));
        ASSERT_EQ(sf_command(f, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
        SF_CHUNK_INFO chunk{};
        std::memcpy(chunk.id, "iXML", 4);
        chunk.id_size = 4;
        chunk.datalen = unsigned(ixml.size());
        chunk.data = const_cast<char*>(ixml.constData());
        ASSERT_EQ(sf_set_chunk(f, &chunk), SF_ERR_NO_ERROR);
        const std::vector<float> x = fixtures::sine(4800, 2, 0.5f);
        ASSERT_EQ(sf_writef_float(f, x.data(), 4800), 4800);
        sf_close(f);
    }
    for (const bool rf64 : {false, true}) {
        SCOPED_TRACE(rf64 ? "RF64" : "WAVE");
        const Limit limit(rf64 ? 1000 : waveDataLimit());
        const QString dst = s.path(rf64 ? "out rf64.wav" : "out.wav");
        writeGainCopy(src, dst, 0.5);
        SF_INFO info{};
        SNDFILE* f = sf_open(QFile::encodeName(dst).constData(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
        Bext bext{};
        ASSERT_EQ(sf_command(f, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
        EXPECT_STREQ(bext.description, "Kick in");
        EXPECT_STREQ(bext.originator, "Field recorder");
        EXPECT_EQ(bext.time_reference_low, 0x89ABCDEFu);
        EXPECT_EQ(bext.time_reference_high, 1u);
        EXPECT_TRUE(QByteArray(bext.coding_history, int(bext.coding_history_size)).startsWith("A=PCM,F=48000,W=24,M=stereo,T=recorder"));
        SF_CHUNK_INFO chunk{};
        std::memcpy(chunk.id, "iXML", 4);
        chunk.id_size = 4;
        SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(f, &chunk);
        ASSERT_NE(it, nullptr);
        ASSERT_EQ(sf_get_chunk_size(it, &chunk), SF_ERR_NO_ERROR);
        QByteArray got(qsizetype(chunk.datalen), '\0');
        chunk.data = got.data();
        ASSERT_EQ(sf_get_chunk_data(it, &chunk), SF_ERR_NO_ERROR);
        EXPECT_EQ(got.left(ixml.size()), ixml);   // padded to an even length at most
        sf_close(f);
        Peaks peaks;
        EXPECT_NEAR(*peaks.measure(dst), 0.25, 1e-6);
    }
}

TEST(GainCopy, WritesAnEmptySourceAsHeaderOnly)
{
    testkit::Scratch s;
    fixtures::writeSndfile(s.path("empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, {});
    writeGainCopy(s.path("empty.wav"), s.path("out.wav"), 0.5);
    int rate = 0;
    EXPECT_TRUE(fixtures::readSndfile(s.path("out.wav"), &rate).empty());
    EXPECT_EQ(rate, 48000);
}

TEST(GainCopy, CreatesNothingWhenTheSourceFailsAndReplacesNothing)
{
    testkit::Scratch s;
    const QString error = errorOf([&] { writeGainCopy(s.path("missing.wav"), s.path("out.wav"), 0.5); });
    EXPECT_TRUE(error.startsWith("Cannot read the audio file “missing.wav”.")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(s.path("out.wav")));

    fixtures::writeSndfile(s.path("src.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, {0.5f});
    s.file("taken.wav", "keep me");
    EXPECT_EQ(errorOf([&] { writeGainCopy(s.path("src.wav"), s.path("taken.wav"), 0.5); }),
              "Cannot write the audio file “taken.wav”: File exists");
    EXPECT_EQ(testkit::readAll(s.path("taken.wav")), "keep me");
}

TEST(GainCopy, NeverWritesAPlainWaveLargerThanItsHeaderCanHold)
{
    testkit::Scratch s;
    const QString src = s.path("src.wav");
    fixtures::writeSndfile(src, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, fixtures::sine(10000, 2, 0.5f));
    {
        Limit limit(10000 * 2 * 4 - 1);   // one byte short of the data
        writeGainCopy(src, s.path("big.wav"), 0.5);
    }
    int format = 0;
    const auto out = fixtures::readSndfile(s.path("big.wav"), nullptr, nullptr, &format);
    EXPECT_EQ(format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(out.size(), 20000u);
    EXPECT_EQ(testkit::readAll(s.path("big.wav")).left(4), "RF64");

    auto writer = WaveWriter::create(s.path("guard.wav"), 8000, 1, 10, nullptr);
    ASSERT_TRUE(writer && !writer->isRf64());
    Limit limit(64);
    std::vector<float> block(100, 0.1f);
    EXPECT_FALSE(writer->write(block.data(), 100));   // more than promised: refused, not corrupted
    EXPECT_EQ(writer->error(), "The audio is too long for a WAVE file.");
}

TEST(GainCopy, ReadsSourcesOnlyFfmpegDecodes)
{
    testkit::Scratch s;
    const auto x = fixtures::sine(30000, 1, 0.5f);
    fixtures::encodeFfmpeg(s.path("a.wv"), "wavpack", "wv", 22050, 1, x);
    writeGainCopy(s.path("a.wv"), s.path("out.wav"), 2.0);
    int rate = 0;
    const auto out = fixtures::readSndfile(s.path("out.wav"), &rate);
    EXPECT_EQ(rate, 22050);
    ASSERT_EQ(out.size(), x.size());
    for (size_t i = 0; i < out.size(); i += 997)
        EXPECT_NEAR(out[i], 2 * x[i], 1e-6);
    EXPECT_EQ(testkit::readAll(s.path("out.wav")).left(4), "RIFF");   // the estimate chose a plain WAVE

    // A length nobody knows: RF64 that stays a plain WAVE when small.
    auto writer = WaveWriter::create(s.path("unknown.wav"), 8000, 1, -1, nullptr);
    ASSERT_TRUE(writer);
    std::vector<float> block(100, 0.25f);
    ASSERT_TRUE(writer->write(block.data(), 100));
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(testkit::readAll(s.path("unknown.wav")).left(4), "RIFF");
    EXPECT_EQ(fixtures::readSndfile(s.path("unknown.wav")).size(), 100u);
}

TEST(GainCopy, CopiesExactlyTheFramesAnAacFileDeclares)
{
    testkit::Scratch s;
    // The encoder puts 1024 frames of priming before the audio and pads the
    // last packet; the container's edit list declares the real length.
    struct Case { int64_t frames; int rate; int channels; };
    for (const Case& c : {Case{132300, 44100, 2}, Case{100001, 48000, 1}}) {
        SCOPED_TRACE(c.frames);
        const auto x = fixtures::notes(c.frames, c.channels, c.rate);
        const QString src = s.path(QString("src %1.m4a").arg(c.frames));
        fixtures::encodeFfmpeg(src, "aac", "ipod", c.rate, c.channels, x);

        auto reader = AudioReader::open(src);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->frames(), c.frames);
        EXPECT_EQ(reader->framesAtMost(), c.frames);
        std::vector<float> decoded(x.size() + 4096 * size_t(c.channels));
        ASSERT_EQ(reader->read(decoded.data(), c.frames + 4096), c.frames);
        EXPECT_EQ(reader->read(decoded.data() + x.size(), 1), 0);
        decoded.resize(x.size());

        // Lined up with the original: no priming left at the start, so the
        // decoded samples are nearest to the original at no offset.
        auto error = [&](int64_t lag) {
            double sum = 0;
            int64_t counted = 0;
            for (int64_t i = std::max<int64_t>(0, -lag); i < c.frames && i + lag < c.frames; ++i, ++counted)
                for (int ch = 0; ch < c.channels; ++ch)
                    sum += std::fabs(decoded[size_t(i * c.channels + ch)] - x[size_t((i + lag) * c.channels + ch)]);
            return sum / double(counted * c.channels);
        };
        const double aligned = error(0);
        EXPECT_LT(aligned, 0.01);
        for (int64_t lag : {-2048, -1024, -1, 1, 1024, 2048})
            EXPECT_GT(error(lag), 2 * aligned) << lag;

        const QString dst = s.path(QString("out %1.wav").arg(c.frames));
        writeGainCopy(src, dst, 0.5);
        const auto out = fixtures::readSndfile(dst);
        ASSERT_EQ(out.size(), x.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], decoded[i] * 0.5f) << i;
    }
}

TEST(GainStream, GivesTheBytesWriteGainCopyWritesFromTheFileInMemory)
{
    // Read from the file's bytes, the stream is the file writeGainCopy makes
    // of it; where the source's length is an estimate (WavPack through
    // FFmpeg), only the header it ends with tells the real length.
    testkit::Scratch s;
    struct Case { const char* what; const char* name; int format; int channels; int64_t frames; bool estimated; };
    const Case cases[] = {
        {"24-bit stereo WAVE", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 140001, false},
        {"16-bit mono FLAC", "b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 100001, false},
        {"float AIFF above full scale", "c.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, 3000, false},
        {"an empty WAVE", "d.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 0, false},
        {"WavPack", "e.wv", 0, 1, 30000, true},
        {"AAC in M4A", "f.m4a", 0, 2, 50000, false},
        // Blocks of fewer frames, so that a block holds no more samples than a stereo one.
        {"24-bit WAVE of 1000 channels", "g.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1000, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto x = fixtures::sine(c.frames, c.channels, 0.9f);
        if (c.format == (SF_FORMAT_AIFF | SF_FORMAT_FLOAT))
            x[7] = 1.5f;
        const QString src = s.path(c.name);
        if (c.format)
            fixtures::writeSndfile(src, c.format, 44100, c.channels, x);
        else
            fixtures::encodeFfmpeg(src, QString(c.name).endsWith(".wv") ? "wavpack" : "aac",
                                   QString(c.name).endsWith(".wv") ? "wv" : "ipod", 44100, c.channels, x);
        const QString dst = s.path(QString(c.name) + ".out.wav");
        writeGainCopy(src, dst, 0.5);

        GainStream stream(testkit::readAll(src), QString("audio/") + c.name, 0.5);
        QByteArray made = stream.head();
        QByteArray block;
        while (stream.next(block)) {
            EXPECT_LE(block.size(), std::min(audioBlockFrames * c.channels, audioBlockSamples) * 4);
            made += block;
        }
        const QByteArray last = stream.finalHead();
        EXPECT_EQ(last != stream.head(), c.estimated);
        ASSERT_EQ(last.size(), stream.head().size());
        made.replace(0, last.size(), last);
        EXPECT_EQ(made, testkit::readAll(dst));
        // What the copy said it comes to at most: exact where the length is.
        if (c.estimated)
            EXPECT_GE(stream.sizeAtMost(), made.size());
        else
            EXPECT_EQ(stream.sizeAtMost(), made.size());
    }

    // What no decoder opens fails as writeGainCopy fails, naming the entry.
    const QString junk = errorOf([] { GainStream("not audio at all", "audio/Junk.wav", 1); });
    EXPECT_TRUE(junk.startsWith("Cannot read the audio file “Junk.wav”.")) << junk.toStdString();
}
