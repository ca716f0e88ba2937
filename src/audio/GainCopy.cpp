/*
 * Multiplies the samples of an audio file by a constant gain in three ways: into a new WAVE file,
 * as a stream of blocks for a caller, or in place inside an existing float WAVE file. The first
 * two pull decoded blocks through one read-and-multiply helper, while the third works on the raw
 * bytes of the data chunk. A stream makes its first header in the constructor; next() is then
 * called until it returns false, after which finalHead() gives the header for the frames that
 * really came. Failures leave as exceptions, and a stop flag is looked at between blocks.
 */
#include "audio/GainCopy.h"
#include "audio/AudioFile.h"
#include "audio/Scans.h"
#include "Context.h"
#include "Engine.h"
#include "Paths.h"
#include "files/Source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace trimly {

namespace {

[[noreturn]] void cannotRead(const QString& path, const QString& why)
{
    const QString name = readable(lastComponent(path));
    QString en = QStringLiteral("Cannot read the audio file “%1”.").arg(name);
    QString tr = QStringLiteral("“%1” ses dosyası okunamıyor.").arg(name);
    // Read failures in mid-file pass an empty `why`, and the sentence then stands alone.
    if (!why.isEmpty()) {
        en += QLatin1Char(' ') + why;
        tr += QLatin1Char(' ') + why;
    }
    throw EngineError(pick(en, tr));
}

[[noreturn]] void cannotWrite(const QString& path, const QString& why)
{
    const QString name = readable(lastComponent(path));
    // Both values go into one arg() call, so a "%2" inside a file name is not taken for the second
    // placeholder.
    throw EngineError(pick(QStringLiteral("Cannot write the audio file “%1”: %2").arg(name, why),
                           QStringLiteral("“%1” ses dosyası yazılamıyor: %2").arg(name, why)));
}

[[noreturn]] void tooLongForWave(const QString& path)
{
    cannotWrite(path, pick(QStringLiteral("The audio is too long for a WAVE file."),
                           QStringLiteral("Ses, bir WAVE dosyası için fazla uzun.")));
}

// The header of a new WAVE file that libsndfile will not make (a channel
// count or a rate the format cannot state).
[[noreturn]] void noHeader(const QString& path)
{
    cannotWrite(path, pick(QStringLiteral("Its format cannot be written as a WAVE file."),
                           QStringLiteral("Biçimi bir WAVE dosyası olarak yazılamıyor.")));
}

// Reads the next block of at most blockFramesFor(channels) frames into
// `buffer` and applies the gain: the frames read, 0 at the end, -1 on a failure.
int64_t readScaled(AudioReader& reader, float* buffer, float k)
{
    // `buffer` needs room for blockFramesFor(channels) * channels floats. A failed read makes `n`
    // negative, so the loop does not run and -1 reaches the caller.
    const int64_t got = reader.read(buffer, blockFramesFor(reader.channels()));
    const int64_t n = got * reader.channels();
    for (int64_t i = 0; i < n; ++i)
        buffer[i] *= k;
    return got;
}

} // namespace

void writeGainCopy(const QString& source, const QString& destination, double gain, const std::atomic<bool>* stop,
                   bool durable, float* peak)
{
    QString why;
    auto reader = AudioReader::open(source, &why);
    if (!reader)
        cannotRead(source, why);

    const int channels = reader->channels();
    // The copy reads to the end of the source; the length only chooses the
    // container. What a Broadcast WAVE source says of itself goes along.
    const WaveMetadata metadata = reader->metadata();
    auto writer = WaveWriter::create(destination, reader->sampleRate(), channels, reader->framesAtMost(), &why, &metadata);
    // Nothing is unlinked here: create() refuses to replace an existing file, so whatever lies at
    // the destination may not be ours.
    if (!writer)
        cannotWrite(destination, why);
    if (durable)
        writer->flushAsItGrows();

    // From here on a failure removes the half-written destination.
    auto fail = [&](auto raise) {
        // The writer is closed before its file is removed. `raise` has to throw, because the code
        // after each call would go on to use the writer that is gone.
        writer.reset();
        ::unlink(pathBytes(destination).constData());
        raise();
    };
    std::vector<float> buffer;
    try {
        buffer.resize(size_t(blockFramesFor(channels)) * size_t(channels));
    } catch (const std::bad_alloc&) {
        fail([] { throw EngineError(memoryMessage()); });
    }
    if (!reader->seek(0))
        fail([&] { cannotRead(source, {}); });

    const float k = float(gain);
    const auto scan = scans().floats;
    float loudest = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            fail([] { throw Cancelled(); });
        const int64_t got = readScaled(*reader, buffer.data(), k);
        if (got < 0)
            fail([&] { cannotRead(source, {}); });
        if (got == 0)
            break;
        // Measured after the gain, so the result is the peak of the copy, not of the source. It is
        // handed out only once the file is finished.
        if (peak)
            loudest = scan(buffer.data(), got * channels, loudest);
        // The message is copied into the lambda because fail() destroys the writer, and its error
        // text with it, before the lambda runs.
        if (!writer->write(buffer.data(), got))
            fail([&, message = writer->error()] { cannotWrite(destination, message); });
    }
    if (!writer->finish(durable))
        fail([&, message = writer->error()] { cannotWrite(destination, message); });
    if (peak)
        *peak = loudest;
}

// next() and scaleFloatWave treat file bytes as floats in memory with no byte swapping.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "float WAVE samples are little-endian");

GainStream::GainStream(const QByteArray& bytes, const QString& name, double gain, const std::atomic<bool>* stop)
    : GainStream(bytesSource(bytes), name, gain, stop)
{
}

GainStream::GainStream(std::shared_ptr<ByteSource> source, const QString& name, double gain, const std::atomic<bool>* stop)
    : name(name), k(float(gain)), stop(stop)
{
    QString why;
    reader = AudioReader::open(std::move(source), name, &why);
    if (!reader)
        cannotRead(name, why);
    channels = reader->channels();
    rate = reader->sampleRate();
    // As WaveWriter::create is asked in writeGainCopy; the length it gives is
    // exact for most decoders, an upper bound for some.
    framesAtMost = reader->framesAtMost();
    // An unknown length (-1) gives a header for 0 frames, while choosesRf64 and waveHeader still
    // receive the -1 itself.
    declared = std::max<int64_t>(0, framesAtMost);
    rf64 = choosesRf64(framesAtMost, channels);
    header = waveHeader(rate, channels, framesAtMost, declared);
    if (header.isEmpty())
        noHeader(name);
    if (!reader->seek(0))
        cannotRead(name, {});
}

GainStream::~GainStream() = default;

// Fills `block` with the next scaled samples. At the end it leaves `block` empty and returns
// false.
bool GainStream::next(QByteArray& block)
{
    if (stop && stop->load(std::memory_order_relaxed))
        throw Cancelled();
    const qsizetype frameBytes = qsizetype(channels) * 4;
    try {
        block.resize(qsizetype(blockFramesFor(channels)) * frameBytes);
    } catch (const std::bad_alloc&) {
        throw EngineError(memoryMessage());
    }
    const int64_t got = readScaled(*reader, reinterpret_cast<float*>(block.data()), k);
    if (got < 0)
        cannotRead(name, {});
    // The block was sized for a full read and shrinks to what came: 1000 stereo frames leave 8000
    // bytes.
    block.resize(qsizetype(got) * frameBytes);
    // The container was chosen from the expected length, and a plain WAVE header cannot describe
    // data past the limit. The check comes before `frames` grows and before the block is handed
    // over.
    if (!rf64 && uint64_t(frames + got) * uint64_t(frameBytes) > waveDataLimit())
        tooLongForWave(name);
    frames += got;
    return got > 0;
}

qint64 GainStream::sizeAtMost() const
{
    return framesAtMost < 0 ? -1 : header.size() + qint64(framesAtMost) * channels * 4;
}

// Meaningful once next() has returned false, since `frames` counts only what has been read so far.
// The same `framesAtMost` is passed again, so that the choice of container starts from the same
// value as in the constructor.
QByteArray GainStream::finalHead() const
{
    if (frames == declared)
        return header;
    QByteArray last = waveHeader(rate, channels, framesAtMost, frames);
    if (last.isEmpty())
        noHeader(name);
    return last;
}

namespace {

// Where the samples of a WAVE or RF64 file lie: offset and length in bytes.
std::optional<std::pair<qint64, qint64>> dataChunk(int fd, qint64 fileSize)
{
    unsigned char head[12];
    if (::pread(fd, head, 12, 0) != 12)
        return std::nullopt;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    qint64 at = 12;
    while (at + 8 <= fileSize) {
        unsigned char chunk[8];
        if (::pread(fd, chunk, 8, at) != 8)
            return std::nullopt;
        // Chunk sizes are little-endian; the casts keep the shift by 24 out of signed arithmetic.
        const quint32 size = quint32(chunk[4]) | quint32(chunk[5]) << 8 | quint32(chunk[6]) << 16 | quint32(chunk[7]) << 24;
        if (std::memcmp(chunk, "data", 4) == 0) {
            // In RF64 a size of 0xFFFFFFFF means the real one is stored elsewhere, so the rest of
            // the file is taken, which relies on nothing following the samples. Any other size is
            // cut to what the file holds, and the result is rounded down to whole floats.
            const qint64 length = rf64 && size == 0xFFFFFFFFu ? fileSize - at - 8 : std::min<qint64>(size, fileSize - at - 8);
            return std::pair(at + 8, length - length % 4);
        }
        // Chunks are padded to an even length: one of 5 bytes at offset 12 puts the next at 12 + 8
        // + 5 + 1 = 26.
        at += 8 + qint64(size) + (size & 1);
    }
    return std::nullopt;
}

} // namespace

// Expects 32-bit float samples and does not look at the format chunk. Blocks written before a
// cancel or a failure stay scaled, so running it again on the same file would scale them twice.
void scaleFloatWave(const QString& path, double gain, const std::atomic<bool>* stop)
{
    const QByteArray name = pathBytes(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // Saved first, because close() may change errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        cannotWrite(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    const auto data = dataChunk(fd, st.st_size);
    if (!data) {
        ::close(fd);
        cannotWrite(path, QStringLiteral("Bad project file"));
    }
    const float k = float(gain);
    std::vector<float> block(size_t(audioBlockFrames) * 2);
    const qint64 blockBytes = qint64(block.size() * sizeof(float));
    QString failure;
    for (qint64 at = data->first, end = data->first + data->second; at < end && failure.isEmpty();) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            ::close(fd);
            throw Cancelled();
        }
        const qint64 want = std::min(blockBytes, end - at);
        if (::pread(fd, block.data(), size_t(want), at) != want) {
            failure = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        const qint64 n = want / 4;
        for (qint64 i = 0; i < n; ++i)
            block[size_t(i)] *= k;
        if (::pwrite(fd, block.data(), size_t(want), at) != want) {
            failure = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        at += want;
        // True when this block reached or crossed a multiple of flushStep. Full blocks are 512
        // KiB, so that is every 16th block: at 8 MiB the remainder is 0, below `want`. The call
        // starts the writing without waiting for it; the fsync below does the waiting.
        if ((at - data->first) % qint64(WaveWriter::flushStep) < want)   // on to the disk as it goes
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    // EINVAL means the file does not support syncing, which is not counted as a failed write.
    if (failure.isEmpty() && ::fsync(fd) != 0 && errno != EINVAL)
        failure = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    if (!failure.isEmpty())
        cannotWrite(path, failure);
}

} // namespace trimly
