// Bakes a clip-gain change into a new audio file.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace trimly {

// Decodes `source`, multiplies every sample by `gain` (linear, applied as a
// 32-bit float) and writes a new 32-bit float little-endian interleaved WAVE
// file at `destination` with the source's rate and channels. No clipping:
// values above full scale stay. Creates the destination only after the source
// opened, never replaces an existing file, and removes what it wrote when it
// fails. Raises EngineError.
// A true `stop` ends the copy at the next block with Cancelled, removing what
// was written. `durable` copies are flushed to the disk before they close
// (working copies that are read back at once need not be). `peak`, when
// given, receives the largest |x| of the samples written (infinity for a NaN):
// what a peak measurement of the copy would read. A Broadcast WAVE source's
// bext and iXML chunks are carried into the copy.
void writeGainCopy(const QString& source, const QString& destination, double gain,
                   const std::atomic<bool>* stop = nullptr, bool durable = true, float* peak = nullptr);

class AudioReader;
class ByteSource;

// A gain copy made in memory, block by block, for a writer that takes it as
// it comes: head() and then the blocks of next() are the bytes writeGainCopy
// writes for the same source and gain, whenever the source holds the frames
// it declares. Only the header depends on the length: finalHead() is the one
// for the frames actually read. Memory does not grow with the audio.
class GainStream {
public:
    // Opens the audio file whose bytes `source` reads where they lie (see
    // AudioReader::open); `name` is its file name, for the format and for
    // messages. Raises as writeGainCopy does for a source it cannot open.
    GainStream(std::shared_ptr<ByteSource> source, const QString& name, double gain,
               const std::atomic<bool>* stop = nullptr);
    // The same for the file's bytes in memory (kept, not copied).
    GainStream(const QByteArray& bytes, const QString& name, double gain, const std::atomic<bool>* stop = nullptr);
    ~GainStream();
    GainStream(const GainStream&) = delete;
    GainStream& operator=(const GainStream&) = delete;

    // The file's header when the source holds the frames it declares.
    const QByteArray& head() const { return header; }

    // Puts the next samples of the copy into `block` (interleaved
    // little-endian floats, at most blockFramesFor(channels) frames, the gain
    // applied); false at the end. Raises as writeGainCopy does on a read
    // failure or a copy too long for its container; Cancelled when stopped.
    bool next(QByteArray& block);

    // Once next() is done: the header for the frames that were read.
    QByteArray finalHead() const;

    // The most bytes the copy comes to, header and samples, as the source
    // states its length (exact for most decoders); -1 when it does not.
    qint64 sizeAtMost() const;

private:
    std::unique_ptr<AudioReader> reader;
    QString name;
    float k;
    const std::atomic<bool>* stop;
    int channels = 0;
    double rate = 0;
    int64_t framesAtMost = 0;   // what chose the container
    int64_t declared = 0;       // the frames the header was made for
    int64_t frames = 0;         // read so far
    bool rf64 = false;
    QByteArray header;
};

// Multiplies every sample of a 32-bit float WAVE (or RF64) file that
// writeGainCopy made, in place, by `gain` as a 32-bit float, and flushes it to
// the disk: the same bytes as a writeGainCopy with that gain would give.
// Raises EngineError.
void scaleFloatWave(const QString& path, double gain, const std::atomic<bool>* stop = nullptr);

} // namespace trimly
