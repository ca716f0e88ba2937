// The audio-file layer: decoders behind one small interface. libsndfile reads
// what it knows (WAV, AIFF, FLAC, CAF, OGG, Opus, MP3, RF64, W64); FFmpeg
// decodes the rest (M4A/AAC, WavPack, other containers). Samples arrive as
// interleaved 32-bit floats; floating-point sources keep values above 1.0.
#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace trimly {

class ByteSource;

// Frames handed over per read: one reused buffer of this many frames, for
// up to two channels. A file of more channels is read fewer frames at a time
// (blockFramesFor), so that a block holds audioBlockSamples samples at most,
// whatever channel count the file states: a small file that claims a
// thousand channels cannot make every reader's buffer a quarter gigabyte.
constexpr int64_t audioBlockFrames = 65536;
constexpr int64_t audioBlockSamples = 2 * audioBlockFrames;
constexpr int64_t blockFramesFor(int channels)
{
    return channels > 2 ? std::max<int64_t>(1, audioBlockSamples / channels) : audioBlockFrames;
}

// What a Broadcast WAVE file says of itself beyond its audio, as libsndfile
// hands it over: its bext chunk (description, originator, time reference,
// coding history) and its iXML chunk. Carried into copies so that they land
// where they belong when imported. Empty parts are absent.
struct WaveMetadata {
    QByteArray bext;   // an SF_BROADCAST_INFO_VAR as libsndfile fills it
    QByteArray ixml;   // the chunk's contents as stored
    bool empty() const { return bext.isEmpty() && ixml.isEmpty(); }
};

class AudioReader {
public:
    virtual ~AudioReader() = default;

    // Opens `path` with the first decoder that accepts it; null when none can.
    // `error`, when given, receives a short description of why.
    static std::unique_ptr<AudioReader> open(const QString& path, QString* error = nullptr);

    // The same for a file's bytes read where they lie (an archive entry, say),
    // with the file's `name` as a hint to the format. The reader keeps the
    // source and reads it as it goes, from its own thread only; a read that
    // fails (a damaged entry) is a read failure of the audio, not its end.
    static std::unique_ptr<AudioReader> open(std::shared_ptr<ByteSource> source, const QString& name,
                                             QString* error = nullptr);

    // The same for a file's bytes in memory, kept (shared, not copied): a
    // view made with QByteArray::fromRawData must outlive the reader.
    static std::unique_ptr<AudioReader> open(const QByteArray& bytes, const QString& name, QString* error = nullptr);

    virtual int64_t frames() = 0;             // length in frames, exact

    // A length in frames at least as large as the real one, cheap to get, or
    // -1 when the file does not say. Exact where frames() is cheap.
    virtual int64_t framesAtMost() { return frames(); }
    virtual double sampleRate() const = 0;
    virtual int channels() const = 0;

    // Moves the read position to `frame` (0 <= frame <= frames()).
    virtual bool seek(int64_t frame) = 0;

    // Reads up to `count` frames into `buffer` (interleaved, count * channels()
    // floats); returns the frames read, 0 at the end, -1 on a failure.
    virtual int64_t read(float* buffer, int64_t count) = 0;

    // The largest sample magnitude over `count` frames from `first`, through
    // blocks of blockFramesFor(channels()); none on a read failure. Infinity
    // when a sample is infinite or not a number. Decoders with a faster exact path override it.
    virtual std::optional<float> peak(int64_t first, int64_t count);

    // The file's bext and iXML chunks; none for formats that have none.
    virtual WaveMetadata metadata() { return {}; }

    // When set and true, reads give up (peak gives none) at the next block.
    const std::atomic<bool>* stop = nullptr;
    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
};

// The largest |x| of `n` samples and `start`; infinity when one is infinite or NaN.
float maxMagnitude(const float* samples, int64_t n, float start);

// Creates a new 32-bit float, little-endian, interleaved WAVE file. Never
// replaces an existing file. Data past the size a plain WAVE header can
// describe goes into an RF64 file instead.
class WaveWriter {
public:
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;
    ~WaveWriter();

    // `frames` is the most the file will hold, used to choose WAVE or RF64;
    // -1 when unknown: RF64 that becomes a plain WAVE when it stays small.
    // `metadata`, when given, is written into the new file's header (what a
    // float WAVE or RF64 file cannot hold is dropped).
    static std::unique_ptr<WaveWriter> create(const QString& path, double sampleRate, int channels,
                                              int64_t frames, QString* error, const WaveMetadata* metadata = nullptr);
    bool write(const float* buffer, int64_t frames);
    // Starts writing the file to the disk every few megabytes as it grows,
    // for a file that will be closed durably.
    void flushAsItGrows() { flushing = true; }
    static constexpr uint64_t flushStep = 8 << 20;
    // Closes the file, first flushed to the disk when `durable`; false when the
    // last bytes could not be written.
    bool finish(bool durable = true);
    bool isRf64() const { return rf64; }
    const QString& error() const { return failure; }   // why write or finish failed

private:
    WaveWriter() = default;
    struct SNDFILE_tag* file = nullptr;
    int fd = -1;
    bool rf64 = false;
    int channels = 0;
    uint64_t written = 0;   // data bytes so far
    uint64_t flushed = 0;   // data bytes when the disk was last asked to catch up
    bool flushing = false;
    QString failure;
};

// Whether WaveWriter::create chooses RF64 for at most `frames` frames (-1: unknown).
bool choosesRf64(int64_t frames, int channels);

// The header WaveWriter writes for a file created with `framesAtMost` that
// ends up holding exactly `frames` frames: the bytes before the samples,
// which follow as they are (interleaved little-endian floats, nothing after).
// Empty when libsndfile cannot make it.
QByteArray waveHeader(double sampleRate, int channels, int64_t framesAtMost, int64_t frames);

// The largest data size, in bytes, written as plain WAVE. Tests lower it to
// see the RF64 choice without writing gigabytes.
uint64_t waveDataLimit();
void setWaveDataLimitForTesting(uint64_t bytes);

} // namespace trimly
