// libsndfile: the first decoder, and the WAVE / RF64 writer.
#include "audio/Decoders.h"
#include "audio/Scans.h"
#include "Engine.h"
#include "Paths.h"

#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace trimly {

namespace {

// How a decoder reaches a frame. PCM, FLAC and the like seek exactly. After a
// seek, mpg123 (MPEG) and Opus start decoding cold just before the frame: the
// bit reservoir, the overlapping transforms and Opus's filters have not run in,
// and the first samples differ from a decoding from the start, by up to a few
// dB in peak. After a run-in Opus gives the very samples again and mpg123 the
// same ones but for rounding in the last bit of some. The Vorbis seek can land
// a few hundred frames away from the frame it reports.
enum class Seeking {
    direct,   // sf_seek to the frame
    runIn,    // sf_seek to a point well before the frame, then decode up to it
    decode,   // decode up to the frame, from the start when it lies behind
};

Seeking seekingOf(const SF_INFO& info)
{
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_MPEG_LAYER_I: case SF_FORMAT_MPEG_LAYER_II: case SF_FORMAT_MPEG_LAYER_III:
    case SF_FORMAT_OPUS:
        return Seeking::runIn;
    case SF_FORMAT_VORBIS:
        return Seeking::decode;
    default:
        return Seeking::direct;
    }
}

// A file in memory for libsndfile's virtual I/O, for writing: only counted,
// its first `keep` bytes kept in `bytes`; bytes written past what is kept
// read back as zeros (they were silence).
struct MemoryFile {
    QByteArray bytes;
    sf_count_t at = 0;
    sf_count_t length = 0;
    sf_count_t keep = 0;

    static MemoryFile& of(void* user) { return *static_cast<MemoryFile*>(user); }

    static sf_count_t size(void* user) { return of(user).length; }
    static sf_count_t tell(void* user) { return of(user).at; }
    static sf_count_t seek(sf_count_t offset, int whence, void* user)
    {
        MemoryFile& m = of(user);
        const sf_count_t base = whence == SEEK_CUR ? m.at : whence == SEEK_END ? m.length : 0;
        if (offset < -base)
            return -1;
        m.at = base + offset;
        return m.at;
    }
    static sf_count_t read(void* to, sf_count_t count, void* user)
    {
        MemoryFile& m = of(user);
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, m.length - m.at));
        const sf_count_t kept = std::max<sf_count_t>(0, std::min(n, sf_count_t(m.bytes.size()) - m.at));
        if (kept > 0)
            std::memcpy(to, m.bytes.constData() + m.at, size_t(kept));
        if (n > kept)
            std::memset(static_cast<char*>(to) + kept, 0, size_t(n - kept));
        m.at += n;
        return n;
    }
    static sf_count_t write(const void* from, sf_count_t count, void* user)
    {
        MemoryFile& m = of(user);
        if (m.at < m.keep) {
            const sf_count_t n = std::min(count, m.keep - m.at);
            if (m.bytes.size() < m.at + n)
                m.bytes.resize(qsizetype(m.at + n), '\0');
            std::memcpy(m.bytes.data() + m.at, from, size_t(n));
        }
        m.at += count;
        m.length = std::max(m.length, m.at);
        return count;
    }
    static SF_VIRTUAL_IO io() { return {size, seek, read, write, tell}; }
};

// A file read where it lies (an archive entry, say) for libsndfile's virtual
// I/O. A read the source fails gives nothing, which libsndfile takes for the
// end: the reader asks the source whether it failed.
struct SourceFile {
    std::shared_ptr<ByteSource> source;
    sf_count_t at = 0;

    static SourceFile& of(void* user) { return *static_cast<SourceFile*>(user); }

    static sf_count_t size(void* user) { return of(user).source->size(); }
    static sf_count_t tell(void* user) { return of(user).at; }
    static sf_count_t seek(sf_count_t offset, int whence, void* user)
    {
        SourceFile& f = of(user);
        const sf_count_t base = whence == SEEK_CUR ? f.at : whence == SEEK_END ? f.source->size() : 0;
        if (offset < -base)
            return -1;
        f.at = base + offset;
        return f.at;
    }
    static sf_count_t read(void* to, sf_count_t count, void* user)
    {
        SourceFile& f = of(user);
        const qint64 n = f.source->read(f.at, static_cast<char*>(to), count);
        if (n <= 0)
            return 0;
        f.at += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static SF_VIRTUAL_IO io() { return {size, seek, read, write, tell}; }
};

class SndfileReader final : public AudioReader {
public:
    SndfileReader(SNDFILE* file, const SF_INFO& info, std::unique_ptr<SourceFile> source = {})
        : file(file), info(info), seeking(seekingOf(info)), source(std::move(source))
    {
    }
    ~SndfileReader() override { sf_close(file); }

    int64_t frames() override { return info.frames; }
    double sampleRate() const override { return info.samplerate; }
    int channels() const override { return info.channels; }

    // Exact for every format: the samples that follow are those a reading
    // from the start gives at that frame.
    bool seek(int64_t frame) override
    {
        if (frame == position)
            return true;
        if (seeking == Seeking::direct) {
            if (sf_seek(file, frame, SEEK_SET) != frame)
                return false;
            position = frame;
            return true;
        }
        // A second of run-in is far more than any of these decoders carries
        // over (a few thousand frames); near jumps ahead simply decode on.
        const int64_t runIn = std::max<int64_t>(16384, info.samplerate);
        const bool behind = frame < position;
        const bool far = frame - position > 2 * runIn;
        if (behind || (far && seeking == Seeking::runIn)) {
            const int64_t from = seeking == Seeking::runIn ? std::max<int64_t>(0, frame - runIn) : 0;
            if (sf_seek(file, from, SEEK_SET) != from)
                return false;
            position = from;
        }
        return skipTo(frame);
    }

    int64_t read(float* buffer, int64_t count) override
    {
        const sf_count_t got = sf_readf_float(file, buffer, count);
        if (got < count && (sf_error(file) != SF_ERR_NO_ERROR || sourceFailed()))
            return -1;
        position += got;
        return got;
    }

    WaveMetadata metadata() override;

    std::optional<float> peak(int64_t first, int64_t count) override
    {
        const int width = rawWidth();
        if (width == 0)
            return AudioReader::peak(first, count);
        return rawPeak(first, count, width);
    }

private:
    // Integer and float PCM can be measured on the stored samples directly:
    // max|x| / 2^(bits-1) is exactly what the float conversion would give.
    int rawWidth() const
    {
        switch (info.format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_AIFF: case SF_FORMAT_RF64:
        case SF_FORMAT_W64: case SF_FORMAT_CAF:
            break;
        default:
            return 0;
        }
        switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
        default: return 0;
        }
    }

    std::optional<float> rawPeak(int64_t first, int64_t count, int width);

    bool sourceFailed() const { return source && source->source->failed(); }

    // Decodes and drops the frames up to `frame`.
    bool skipTo(int64_t frame)
    {
        const int64_t block = blockFramesFor(info.channels);
        std::vector<float> scratch(size_t(std::min(frame - position, block)) * size_t(info.channels));
        while (position < frame)
            if (read(scratch.data(), std::min(frame - position, block)) <= 0)
                return false;
        return true;
    }

    SNDFILE* file;
    SF_INFO info;
    Seeking seeking;
    std::unique_ptr<SourceFile> source;   // what a reader over bytes where they lie reads
    int64_t position = 0;
};

// The coding history libsndfile keeps at most, and the largest iXML chunk
// carried (real ones are a few kilobytes).
using BroadcastInfo = SF_BROADCAST_INFO_VAR(16384);
constexpr sf_count_t ixmlLimit = 1 << 20;

WaveMetadata SndfileReader::metadata()
{
    WaveMetadata found;
    BroadcastInfo bext{};
    if (sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE)
        found.bext = QByteArray(reinterpret_cast<const char*>(&bext), sizeof bext);
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, "iXML", 4);
    chunk.id_size = 4;
    if (SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &chunk)) {
        if (sf_get_chunk_size(it, &chunk) == SF_ERR_NO_ERROR && chunk.datalen > 0 && chunk.datalen <= ixmlLimit) {
            found.ixml.resize(qsizetype(chunk.datalen));
            chunk.data = found.ixml.data();
            if (sf_get_chunk_data(it, &chunk) != SF_ERR_NO_ERROR)
                found.ixml.clear();
        }
    }
    return found;
}

std::optional<float> SndfileReader::rawPeak(int64_t first, int64_t count, int width)
{
    if (!seek(first))
        return std::nullopt;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool swap = sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    const int64_t frameBytes = int64_t(width) * info.channels;
    // A block, or less when the file ends sooner (raw reads stop at its last
    // frame): a short file is read without touching a large buffer.
    const int64_t blockFrames = std::max<int64_t>(1, std::min({count, blockFramesFor(info.channels), info.frames - first}));
    // Words, so that float data can be read where it lies.
    std::vector<uint32_t> words(size_t((blockFrames * frameBytes + 3) / 4));
    unsigned char* p = reinterpret_cast<unsigned char*>(words.data());
    const Scans& scan = scans();
    float peak = 0;
    for (int64_t remaining = count; remaining > 0;) {
        if (stopped())
            return std::nullopt;
        const int64_t want = std::min(remaining, blockFrames);
        const sf_count_t got = sf_read_raw(file, p, want * frameBytes);
        if (got < 0 || (got < want * frameBytes && (sf_error(file) != SF_ERR_NO_ERROR || sourceFailed())))
            return std::nullopt;
        const int64_t framesGot = got / frameBytes;
        if (framesGot == 0)
            break;
        position += framesGot;
        const int64_t n = framesGot * info.channels;
        switch (sub) {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8:
            peak = std::max(peak, float(scan.bytes(p, n, sub == SF_FORMAT_PCM_U8)) / 128.0f);
            break;
        case SF_FORMAT_PCM_16:
            peak = std::max(peak, float(scan.integers(p, n, 2, swap)) / 32768.0f);
            break;
        case SF_FORMAT_PCM_24:
            peak = std::max(peak, float(scan.integers(p, n, 3, swap)) / 8388608.0f);
            break;
        case SF_FORMAT_PCM_32:
            // As the float conversion does: the integer rounded to float, then scaled.
            peak = std::max(peak, float(scan.integers(p, n, 4, swap)) / 2147483648.0f);
            break;
        case SF_FORMAT_FLOAT:
            if (swap)
                for (int64_t i = 0; i < n; ++i)
                    words[size_t(i)] = __builtin_bswap32(words[size_t(i)]);
            peak = scan.floats(reinterpret_cast<const float*>(p), n, peak);
            break;
        }
        remaining -= framesGot;
    }
    return peak;
}

} // namespace

namespace {
// The reader of a file sf_open gave (null when it failed or makes no sense).
std::unique_ptr<AudioReader> readerOf(SNDFILE* file, const SF_INFO& info, QString* error,
                                      std::unique_ptr<SourceFile> source = {})
{
    if (!file) {
        if (error)
            *error = QString::fromUtf8(sf_strerror(nullptr));
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        sf_close(file);
        return nullptr;
    }
    return std::make_unique<SndfileReader>(file, info, std::move(source));
}
} // namespace

std::unique_ptr<AudioReader> openSndfile(const QString& path, QString* error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(pathBytes(path).constData(), SFM_READ, &info);
    return readerOf(file, info, error);
}

std::unique_ptr<AudioReader> openSndfile(std::shared_ptr<ByteSource> source, QString* error)
{
    auto opened = std::make_unique<SourceFile>();
    opened->source = std::move(source);
    SF_VIRTUAL_IO io = SourceFile::io();
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, opened.get());
    return readerOf(file, info, error, std::move(opened));
}

// ---- Writer ----------------------------------------------------------------

bool choosesRf64(int64_t frames, int channels)
{
    return frames < 0 || uint64_t(frames) * uint64_t(channels) * 4 > waveDataLimit();
}

namespace {

// The settings WaveWriter::create gives libsndfile.
void prepareWave(SNDFILE* file, int64_t framesAtMost)
{
    // No PEAK chunk: it costs a pass over every sample and stamps the time.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (framesAtMost < 0)
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

SF_INFO waveInfo(double sampleRate, int channels, int64_t framesAtMost)
{
    SF_INFO info{};
    info.samplerate = int(sampleRate);
    info.channels = channels;
    info.format = (choosesRf64(framesAtMost, channels) ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
    return info;
}

} // namespace

QByteArray waveHeader(double sampleRate, int channels, int64_t framesAtMost, int64_t frames)
{
    // libsndfile writes the file into memory that keeps only its start; the
    // samples, silence here, are counted and dropped. Float samples go out
    // as they are, so this costs next to nothing.
    MemoryFile out;
    out.keep = 1 << 16;
    SF_VIRTUAL_IO io = MemoryFile::io();
    SF_INFO info = waveInfo(sampleRate, channels, framesAtMost);
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &out);
    if (!file)
        return {};
    prepareWave(file, framesAtMost);
    const sf_count_t start = out.length;
    const int64_t block = blockFramesFor(channels);
    std::vector<float> silence(size_t(block) * size_t(channels));
    bool ok = true;
    for (int64_t left = frames; left > 0 && ok;) {
        const int64_t n = std::min(left, block);
        ok = sf_writef_float(file, silence.data(), n) == n;
        left -= n;
    }
    ok = sf_close(file) == 0 && ok;
    // The header must be what lies before the samples, and nothing may follow them.
    const sf_count_t header = out.length - sf_count_t(frames) * channels * 4;
    if (!ok || header != start || header > out.keep || header < 12)
        return {};
    return out.bytes.left(qsizetype(header));
}

std::unique_ptr<WaveWriter> WaveWriter::create(const QString& path, double sampleRate, int channels,
                                               int64_t frames, QString* error, const WaveMetadata* metadata)
{
    // O_EXCL: an existing file is never replaced, even one that appeared late.
    const int fd = ::open(pathBytes(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    const bool rf64 = choosesRf64(frames, channels);
    SF_INFO info = waveInfo(sampleRate, channels, frames);
    // The descriptor stays ours: the finished file is flushed to the disk before it is closed.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        if (error)
            *error = QString::fromUtf8(sf_strerror(nullptr));
        ::close(fd);
        ::unlink(pathBytes(path).constData());
        return nullptr;
    }
    prepareWave(file, frames);
    // Before the first sample, while the header can still grow. A part the
    // format refuses is left out: the audio is what must be right.
    if (metadata && metadata->bext.size() == qsizetype(sizeof(BroadcastInfo))) {
        BroadcastInfo bext;
        std::memcpy(&bext, metadata->bext.constData(), sizeof bext);
        // libsndfile takes the struct as long as its coding history, no longer.
        const uint32_t history = std::min<uint32_t>(bext.coding_history_size, sizeof bext.coding_history);
        sf_command(file, SFC_SET_BROADCAST_INFO, &bext, int(offsetof(BroadcastInfo, coding_history) + history));
    }
    if (metadata && !metadata->ixml.isEmpty()) {
        SF_CHUNK_INFO chunk{};
        std::memcpy(chunk.id, "iXML", 4);
        chunk.id_size = 4;
        chunk.datalen = unsigned(metadata->ixml.size());
        chunk.data = const_cast<char*>(metadata->ixml.constData());
        sf_set_chunk(file, &chunk);
    }
    std::unique_ptr<WaveWriter> writer(new WaveWriter);
    writer->file = reinterpret_cast<SNDFILE_tag*>(file);
    writer->fd = fd;
    writer->rf64 = rf64;
    writer->channels = channels;
    return writer;
}

bool WaveWriter::write(const float* buffer, int64_t frames)
{
    const uint64_t bytes = uint64_t(frames) * uint64_t(channels) * 4;
    // A plain WAVE header cannot describe more; never write a corrupt file.
    if (!rf64 && written + bytes > waveDataLimit()) {
        failure = pick(QStringLiteral("The audio is too long for a WAVE file."),
                       QStringLiteral("Ses, bir WAVE dosyası için fazla uzun."));
        return false;
    }
    if (sf_writef_float(reinterpret_cast<SNDFILE*>(file), buffer, frames) != frames) {
        failure = QString::fromUtf8(sf_strerror(reinterpret_cast<SNDFILE*>(file)));
        return false;
    }
    written += bytes;
    // A copy that will be flushed anyway goes to the disk as it is written,
    // so the final flush waits only for the last few blocks.
    if (flushing && written - flushed >= flushStep) {
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);   // starts the write-back; a hint
        flushed = written;
    }
    return true;
}

bool WaveWriter::finish(bool durable)
{
    if (!file)
        return true;
    SNDFILE* f = reinterpret_cast<SNDFILE*>(file);
    file = nullptr;
    // sf_close writes the final header; a failure there is a failed write.
    bool ok = sf_error(f) == SF_ERR_NO_ERROR && sf_close(f) == 0;
    if (ok && durable && ::fsync(fd) != 0 && errno != EINVAL)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    fd = -1;
    if (!ok && failure.isEmpty())
        failure = QString::fromLocal8Bit(std::strerror(errno));
    return ok;
}

WaveWriter::~WaveWriter()
{
    finish();
}

} // namespace trimly
