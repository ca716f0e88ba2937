#include "archive/Gzip.h"

#include "Engine.h"
#include "Paths.h"
#include "archive/Deflate.h"
#include "files/HugePages.h"
#include "files/NewFile.h"
#include "files/Place.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <new>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace trimly {

namespace {

std::atomic<qint64> testLimit{0};

qint64 limit()
{
    const qint64 set = testLimit.load();
    return set > 0 ? set : gzipTextLimit;
}

constexpr qsizetype chunk = 1 << 20;   // bytes inflated per read

[[noreturn]] void unreadable()
{
    throw EngineError(pick(QStringLiteral("This Live set could not be read."), QStringLiteral("Bu Live seti okunamadı.")));
}

[[noreturn]] void couldNotWrite()
{
    throw EngineError(pick(QStringLiteral("Could not write the new file."), QStringLiteral("Yeni dosya yazılamadı.")));
}

[[noreturn]] void fileExists()
{
    throw EngineError(pick(QStringLiteral("File exists"), QStringLiteral("Dosya zaten var")));
}

bool taken(const QString& path)
{
    const FileStatus status = statusOf(path);
    return status.exists || status.link;
}

// Opens a regular file for reading, or raises "This Live set could not be
// read."; a folder, pipe or device is never read (a pipe could block for ever).
int openSet(const QString& path, qint64& size)
{
    const int fd = ::open(pathBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        unreadable();
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        unreadable();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size = st.st_size;
    return fd;
}

// The decompressed size to expect: a gzip file's trailer holds the length of
// its last member modulo 2^32, a plain file is its own text. Only a first
// guess: several members or a trailer that lies make it wrong, and the reader
// grows past it.
qint64 sizeHint(int fd, qint64 fileSize)
{
    unsigned char head[2];
    unsigned char tail[4];
    qint64 hint = fileSize;
    if (fileSize >= 18 && ::pread(fd, head, 2, 0) == 2 && head[0] == 0x1f && head[1] == 0x8b &&
        ::pread(fd, tail, 4, fileSize - 4) == 4) {
        hint = qint64(tail[0]) | qint64(tail[1]) << 8 | qint64(tail[2]) << 16 | qint64(tail[3]) << 24;
        // DEFLATE expands at most 1032 times; a larger claim is not believed.
        hint = std::min(hint, fileSize * 1032);
    }
    return std::min(hint, limit());
}

// The length of `bytes` up to the last complete UTF-8 sequence: a sequence cut
// by the end of a read is decoded with the next read.
qsizetype completePart(const char* bytes, qsizetype size)
{
    for (qsizetype i = size - 1; i >= 0 && i >= size - 4; --i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) == 0x80)
            continue;
        const qsizetype need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return size - i < need ? i : size;
    }
    return size;
}

// Asks for huge pages under a text of many megabytes: the decoded set is
// written once and searched several times, and with 4 KiB pages a large share
// of the reading time went to page faults. Only a hint.
void adviseHugePages(QString& text)
{
    preferHugePages(text.data(), text.size() * qint64(sizeof(QChar)));
}

struct GzReader {
    gzFile file = nullptr;
    ~GzReader()
    {
        if (file)
            gzclose_r(file);
    }
};

} // namespace

QString readGzipText(const QString& path)
{
    qint64 fileSize = 0;
    const int fd = openSet(path, fileSize);
    const qint64 hint = sizeHint(fd, fileSize);
    GzReader gz;
    gz.file = gzdopen(fd, "rb");
    if (!gz.file) {
        ::close(fd);
        unreadable();
    }
    gzbuffer(gz.file, 256 * 1024);

    // Inflated a chunk at a time and decoded straight into the text, sized
    // from the hint: one UTF-8 byte never makes more than one UTF-16 unit, so
    // the text grows only when the hint was short, and the bytes of the whole
    // document are never held next to it.
    QString text;
    qsizetype used = 0;
    qint64 total = 0;
    bool badEncoding = false;
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    std::vector<char> buffer(size_t(chunk) + 4);
    qsizetype carry = 0;   // bytes of a sequence cut by the last read
    try {
        text.resize(qsizetype(hint) + 4);
        adviseHugePages(text);
        for (;;) {
            const int n = gzread(gz.file, buffer.data() + carry, unsigned(chunk));
            if (n < 0)
                unreadable();
            total += n;
            if (total > limit())
                unreadable();
            const qsizetype have = carry + n;
            // Decoding stops at the first fault; reading goes on to the end, so
            // a read error or an oversized text is reported first, as when the
            // bytes are decoded after the whole read.
            if (badEncoding) {
                if (n == 0)
                    break;
                continue;
            }
            const qsizetype whole = n == 0 ? have : completePart(buffer.data(), have);
            if (used + whole + 1 > text.size()) {
                // The hint was short: extrapolate from the share of the file
                // read so far, and grow by a quarter at least.
                const double share = double(std::max<qint64>(gzoffset(gz.file), 1)) / double(std::max<qint64>(fileSize, 1));
                const qint64 guess = qint64(double(total) / std::min(share, 1.0) * 1.25);
                text.resize(std::min<qint64>(std::max<qint64>(guess, used + whole + chunk), limit() + 8));
                adviseHugePages(text);
            }
            QChar* end = decoder.appendToBuffer(text.data() + used, QByteArrayView(buffer.data(), whole));
            used = end - text.constData();
            badEncoding = decoder.hasError();
            if (n == 0)
                break;
            carry = have - whole;
            std::copy(buffer.data() + whole, buffer.data() + have, buffer.data());
        }
        // zlib reports a stream that ends in the middle (a cut or partly
        // copied file) only here: its reads just end early. Such a set is
        // not taken as a shorter one.
        int error = Z_OK;
        gzerror(gz.file, &error);
        if (error != Z_OK)
            unreadable();
    } catch (const std::bad_alloc&) {
        unreadable();
    }
    if (badEncoding)
        throw EngineError(pick(QStringLiteral("Bad text encoding"), QStringLiteral("Bozuk metin kodlaması")));
    text.resize(used);
    if (text.capacity() - used > used / 8)
        text.squeeze();
    return text;
}

namespace {

// DEFLATE into one gzip member in memory. The text is encoded to UTF-8 on the
// way, a block at a time, so neither an edited copy of the set text nor its
// whole UTF-8 is ever made.
class GzipSink {
public:
    explicit GzipSink(qint64 expected) : deflater(Deflate::Wrapper::gzip)
    {
        out.reserve(qsizetype(std::max<qint64>(expected / 8, 64 * 1024)));
        staging.resize(stagingSize);
    }

    void add(QStringView text)
    {
        for (qsizetype at = 0; at < text.size(); at += step) {
            const QStringView part = text.mid(at, std::min<qsizetype>(step, text.size() - at));
            if (stagingSize - filled < encoder.requiredSpace(part.size()))
                flush(false);
            filled = encoder.appendToBuffer(staging.data() + filled, part) - staging.data();
        }
    }

    QByteArray finish()
    {
        flush(true);
        return std::move(out);
    }

private:
    static constexpr qsizetype step = 64 * 1024;             // UTF-16 units encoded at once
    static constexpr qsizetype stagingSize = 1024 * 1024;     // UTF-8 bytes handed to deflate at once

    void flush(bool last)
    {
        deflater.feed(staging.data(), filled, last,
                      [&](const char* data, qint64 size) { out.append(data, qsizetype(size)); });
        filled = 0;
    }

    Deflate deflater;
    QStringEncoder encoder{QStringConverter::Utf8};
    std::vector<char> staging;
    qsizetype filled = 0;
    QByteArray out;
};

} // namespace

namespace {

// A large text is compressed in parts on every core, as one gzip member: each
// part is raw DEFLATE primed with the 32 KiB of text before it and ended on a
// byte boundary, so the parts joined are one stream that any gzip reader reads,
// with the checksum combined from theirs.
constexpr qsizetype partUnits = qsizetype(1) << 20;   // UTF-16 units a part
constexpr qsizetype window = 32768;

// The text given as pieces, with where each starts, so that a span of it is
// found without walking every piece before it.
class Spans {
public:
    explicit Spans(const Pieces& text) : text(text)
    {
        qsizetype at = 0;
        for (QStringView piece : text) {
            starts.push_back(at);
            at += piece.size();
        }
        total = at;
    }

    qsizetype size() const { return total; }

    // The units [from, to).
    QString units(qsizetype from, qsizetype to) const
    {
        QString out;
        out.reserve(to - from);
        size_t i = size_t(std::upper_bound(starts.begin(), starts.end(), from) - starts.begin());
        for (i = i > 0 ? i - 1 : 0; i < text.size() && starts[i] < to; ++i) {
            const qsizetype at = std::max(from, starts[i]);
            const qsizetype end = std::min(to, starts[i] + text[i].size());
            if (end > at)
                out.append(text[i].mid(at - starts[i], end - at));
        }
        return out;
    }

private:
    const Pieces& text;
    std::vector<qsizetype> starts;
    qsizetype total = 0;
};

struct Part {
    qsizetype from, to;   // units
    QByteArray deflated;
    uLong crc = 0;
    qint64 bytes = 0;     // UTF-8 bytes
    bool ok = false;
};

void deflatePart(const Spans& text, Part& part, bool last)
{
    const QByteArray utf8 = text.units(part.from, part.to).toUtf8();
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    if (part.from > 0) {
        const QByteArray before = text.units(std::max<qsizetype>(0, part.from - window), part.from).toUtf8().right(window);
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(before.constData()), uInt(before.size()));
    }
    part.deflated.resize(qsizetype(deflateBound(&z, uLong(utf8.size())) + 16));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(utf8.constData()));
    z.avail_in = uInt(utf8.size());
    z.next_out = reinterpret_cast<Bytef*>(part.deflated.data());
    z.avail_out = uInt(part.deflated.size());
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    part.ok = last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    part.deflated.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    part.crc = crc32(0, reinterpret_cast<const Bytef*>(utf8.constData()), uInt(utf8.size()));
    part.bytes = utf8.size();
}

QByteArray gzipInParts(const Spans& text)
{
    const qsizetype units = text.size();
    std::vector<Part> parts;
    for (qsizetype at = 0; at < units;) {
        qsizetype to = std::min(units, at + partUnits);
        // A surrogate pair stays in one part.
        if (to < units && text.units(to, to + 1).front().isLowSurrogate())
            ++to;
        parts.push_back({at, to, {}, 0, 0, false});
        at = to;
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
        try {
            for (size_t i; (i = next++) < parts.size();)
                deflatePart(text, parts[i], i + 1 == parts.size());
        } catch (const std::bad_alloc&) {
            // the part stays unmade
        }
    };
    const size_t workers = std::min<size_t>(parts.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (size_t w = 1; w < workers; ++w)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();

    qint64 size = 18;
    uLong crc = crc32(0, nullptr, 0);
    qint64 total = 0;
    for (const Part& part : parts) {
        if (!part.ok)
            couldNotWrite();
        size += part.deflated.size();
        crc = crc32_combine(crc, part.crc, z_off_t(part.bytes));
        total += part.bytes;
    }
    QByteArray out;
    out.reserve(qsizetype(size));
    // The header zlib writes: no name, no time, this system's code (Unix).
    out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    for (const Part& part : parts)
        out.append(part.deflated);
    const quint32 trailer[2] = {quint32(crc), quint32(total)};
    for (quint32 v : trailer)
        for (int b = 0; b < 4; ++b)
            out.append(char((v >> (8 * b)) & 0xFF));
    return out;
}

} // namespace

QByteArray gzipText(const Pieces& text)
{
    try {
        qint64 units = 0;
        for (QStringView piece : text)
            units += piece.size();
        if (units > 4 * partUnits)
            return gzipInParts(Spans(text));
        GzipSink sink(units);
        for (QStringView piece : text)
            sink.add(piece);
        return sink.finish();
    } catch (const std::bad_alloc&) {
        couldNotWrite();
    } catch (const EngineError&) {   // the stream failed
        couldNotWrite();
    }
}

QString writeGzipCopy(const Pieces& text, const NewCopy& copy)
{
    // A copy that cannot be written says which and why, as every copy does.
    return writeNewCopy(copy, gzipText(text));
}

void writeGzipText(const Pieces& text, const QString& path)
{
    if (taken(path))
        fileExists();
    const QByteArray bytes = gzipText(text);
    try {
        writeNewFile(path, bytes);
    } catch (const EngineError&) {
        // Another file took the name after it was checked.
        if (taken(path))
            fileExists();
        couldNotWrite();
    }
}

void writeGzipText(const QString& text, const QString& path)
{
    writeGzipText(Pieces{QStringView(text)}, path);
}

void setGzipTextLimitForTesting(qint64 bytes)
{
    testLimit.store(bytes);
}

} // namespace trimly
