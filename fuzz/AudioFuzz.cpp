// Fuzzes the audio layer on arbitrary bytes: the first byte chooses the file
// name's extension (FFmpeg's probes weigh it), the rest is the file. Whatever
// opens is measured whole and over a region, and copied with half the gain;
// the copy must read back with the same frames at half the peak.
#include "FuzzKit.h"

#include "Engine.h"
#include "Paths.h"
#include "audio/AudioFile.h"
#include "audio/GainCopy.h"
#include "audio/Peaks.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

using namespace trimly;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    __builtin_trap();
}

// Frames and peak of a whole file read through AudioReader::read.
struct Reading {
    int64_t frames = 0;
    float peak = 0;
};

std::optional<Reading> readThrough(AudioReader& reader)
{
    const int64_t block = blockFramesFor(reader.channels());
    std::vector<float> buffer(size_t(block) * size_t(reader.channels()));
    Reading r;
    if (!reader.seek(0))
        return std::nullopt;
    for (;;) {
        const int64_t got = reader.read(buffer.data(), block);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return r;
        r.frames += got;
        r.peak = maxMagnitude(buffer.data(), got * reader.channels(), r.peak);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const char* extensions[] = {"wav", "aiff", "flac", "ogg", "mp3", "m4a", "caf", "wv"};
    const QString name = QStringLiteral("x.") + QLatin1String(extensions[data[0] % 8]);
    const QString path = fuzzkit::put(name, QByteArray(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3)));

    auto reader = AudioReader::open(path);
    if (!reader) {
        fuzzkit::clear();
        return 0;
    }
    if (reader->channels() < 1 || !(reader->sampleRate() > 0))
        fail("a reader without channels or rate");
    const int64_t atMost = reader->framesAtMost();
    const auto through = readThrough(*reader);

    Peaks peaks;
    const auto whole = peaks.measure(path);
    (void)peaks.measure(path, data[1] / 1000.0, data[2] / 100.0);   // a region, when it lies inside
    if (whole.has_value() != through.has_value())
        fail("the peak and a read to the end disagree on failure");
    if (through) {
        if (atMost >= 0 && through->frames > atMost)
            fail("more frames than framesAtMost");
        if (float(*whole) != through->peak)
            fail("the peak differs from a read to the end");
    }

    const QString copy = fuzzkit::scratch() + QStringLiteral("/copy.wav");
    try {
        writeGainCopy(path, copy, 0.5);
    } catch (const EngineError&) {
        if (statusOf(copy).exists)
            fail("a failed copy left a file");
        fuzzkit::clear();
        return 0;
    }
    if (!through)
        fail("a copy of audio that cannot be read through");
    auto back = AudioReader::open(copy);
    const auto again = back ? readThrough(*back) : std::nullopt;
    if (!again)
        fail("the copy does not read back");
    if (again->frames != through->frames || back->channels() != reader->channels())
        fail("the copy has other frames or channels");
    if (again->peak != through->peak * 0.5f)
        fail("the copy's peak is not half the source's");
    fuzzkit::clear();
    return 0;
}
