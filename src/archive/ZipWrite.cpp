#include "archive/Zip.h"

#include "Engine.h"
#include "Files.h"

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <vector>
#include <zlib.h>

namespace trimly {

namespace {

constexpr quint32 localSignature = 0x04034b50;
constexpr quint32 centralSignature = 0x02014b50;
constexpr quint32 endSignature = 0x06054b50;
constexpr qint64 localHeaderSize = 30;
constexpr qint64 centralRecordSize = 46;
constexpr qint64 endRecordSize = 22;
constexpr quint16 noDataDescriptor = 0xFFF7;   // flags AND this clears bit 3
constexpr quint16 utf8Name = 0x0800;           // flag bit 11
constexpr quint16 dosDate1980 = 0x0021;        // 1980-01-01

// Limits of the records written here: 16-bit counts and lengths, 32-bit sizes
// and offsets. The archive keeps 1 MiB below 4 GiB, room for the headers and
// directory records still to come, so every offset and size fits its field.
// 0xFFFF in the end record's count means ZIP64, which readers then look for.
constexpr qint64 maxEntries = 0xFFFE;
constexpr qint64 maxNameBytes = 0xFFFF;
constexpr qint64 maxContents = 0xFFFFFFFF;
constexpr qint64 formatSizeLimit = 0xFFEFFFFE;
std::atomic<qint64> sizeLimitOverride{0};

qint64 sizeLimit()
{
    const qint64 v = sizeLimitOverride.load();
    return v > 0 ? v : formatSizeLimit;
}

[[noreturn]] void tooLarge()
{
    throw EngineError(pick(QStringLiteral("Project is larger than 4 GB."), QStringLiteral("Proje 4 GB sınırını aşıyor.")));
}

// One entry as it is written: its record (sizes, CRC and method as stored in
// the new archive) and, when it gets new contents, those contents.
struct Item {
    ZipEntry entry;
    const QByteArray* contents = nullptr;
    qint64 source = 0;   // where a kept entry's stored bytes start in the source
};

void put16(char* p, quint32 v)
{
    qToLittleEndian(quint16(v), p);
}

void put32(char* p, quint32 v)
{
    qToLittleEndian(v, p);
}

// The local header and name of `e` at `p`: no extra field, flag bit 3 clear.
void writeLocalHeader(char* p, const ZipEntry& e)
{
    put32(p, localSignature);
    put16(p + 4, e.versionNeeded);
    put16(p + 6, e.flags & noDataDescriptor);
    put16(p + 8, e.method);
    put16(p + 10, e.time);
    put16(p + 12, e.date);
    put32(p + 14, e.crc);
    put32(p + 18, e.csize);
    put32(p + 22, e.usize);
    put16(p + 26, quint32(e.nameBytes.size()));
    put16(p + 28, 0);
    std::copy(e.nameBytes.begin(), e.nameBytes.end(), p + localHeaderSize);
}

void appendCentralRecord(QByteArray& central, const ZipEntry& e, quint32 offset)
{
    char r[centralRecordSize];
    put32(r, centralSignature);
    put16(r + 4, e.versionMade);
    put16(r + 6, e.versionNeeded);
    put16(r + 8, e.flags & noDataDescriptor);
    put16(r + 10, e.method);
    put16(r + 12, e.time);
    put16(r + 14, e.date);
    put32(r + 16, e.crc);
    put32(r + 20, e.csize);
    put32(r + 24, e.usize);
    put16(r + 28, quint32(e.nameBytes.size()));
    put16(r + 30, quint32(e.extra.size()));
    put16(r + 32, quint32(e.comment.size()));
    put16(r + 34, 0);
    put16(r + 36, e.intAttr);
    put32(r + 38, e.extAttr);
    put32(r + 42, offset);
    central.append(r, centralRecordSize);
    central.append(e.nameBytes).append(e.extra).append(e.comment);
}

// Raw DEFLATE (no zlib or gzip wrapper), one stream reused for every entry.
class Deflater {
public:
    Deflater()
    {
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&z); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The most bytes the stream of `size` bytes can take.
    qint64 bound(qint64 size) { return qint64(deflateBound(&z, uLong(size))); }

    // Compresses `in` into `out`, which holds bound(in.size()) bytes; the
    // number of bytes written.
    qint64 compress(const QByteArray& in, char* out, qint64 capacity)
    {
        deflateReset(&z);
        if (deflateParams(&z, levelFor(in), Z_DEFAULT_STRATEGY) != Z_OK)
            throw EngineError(QStringLiteral("Compression failed"));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z.next_out = reinterpret_cast<Bytef*>(out);
        qint64 inLeft = in.size();
        qint64 outLeft = capacity;
        constexpr qint64 step = qint64(1) << 30;   // zlib counts in 32 bits
        int status = Z_OK;
        while (status == Z_OK) {
            const uInt givenIn = uInt(std::min(inLeft, step));
            const uInt givenOut = uInt(std::min(outLeft, step));
            z.avail_in = givenIn;
            z.avail_out = givenOut;
            status = deflate(&z, inLeft <= step ? Z_FINISH : Z_NO_FLUSH);
            inLeft -= givenIn - z.avail_in;
            outLeft -= givenOut - z.avail_out;
        }
        const qint64 written = capacity - outLeft;
        if (status != Z_STREAM_END || written == 0)
            throw EngineError(QStringLiteral("Compression failed"));
        return written;
    }

private:
    // Contents that deflate barely shrinks (audio, mostly) go into the stream
    // as stored blocks (level 0): a valid stream like any other, written at
    // the speed of a copy instead of tens of megabytes a second. A probe of
    // their start at the fastest level decides; it is skipped for contents
    // under 1 MiB, which are always compressed.
    static int levelFor(const QByteArray& in)
    {
        constexpr qint64 probe = qint64(1) << 18;
        if (in.size() < qint64(1) << 20)
            return Z_DEFAULT_COMPRESSION;
        std::vector<Bytef> buffer(compressBound(uLong(probe)));
        uLongf size = uLongf(buffer.size());
        if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(in.constData()), uLong(probe), Z_BEST_SPEED) != Z_OK)
            return Z_DEFAULT_COMPRESSION;
        return qint64(size) * 10 > probe * 9 ? Z_NO_COMPRESSION : Z_DEFAULT_COMPRESSION;
    }

    z_stream z{};
};

} // namespace

void setZipSizeLimitForTesting(qint64 bytes)
{
    sizeLimitOverride.store(bytes);
}

QByteArray Zip::build(const QHash<QString, QByteArray>& replacements, const ZipAdditions& additions,
                      const QSet<QString>& removals) const
{
    // The entries to write and the contents each gets; an addition's contents
    // also go to every kept entry of its name.
    QHash<QString, QByteArray> contents = replacements;
    for (const auto& [name, data] : additions)
        contents.insert(name, data);
    std::vector<Item> items;
    items.reserve(entries.size() + additions.size());
    for (const ZipEntry& e : entries) {
        const QString name = e.name();
        if (removals.contains(name))
            continue;
        const auto it = contents.constFind(name);
        items.push_back({e, it == contents.cend() ? nullptr : &*it});
    }
    for (const auto& [name, data] : additions) {
        ZipEntry e;
        e.versionMade = 20;
        e.versionNeeded = 20;
        e.flags = utf8Name;
        e.method = 8;
        e.date = dosDate1980;
        e.nameBytes = name.toUtf8();
        items.push_back({e, &*contents.constFind(name)});
    }

    // What the format cannot hold is refused before any work: counts and
    // lengths past their 16-bit fields, contents past 32-bit sizes.
    if (qint64(items.size()) > maxEntries)
        throw EngineError(pick(QStringLiteral("A project archive can hold at most 65,534 files."),
                               QStringLiteral("Bir proje arşivinde en fazla 65.534 dosya olabilir.")));
    Deflater deflater;
    qint64 bodyEstimate = 0;
    qint64 centralSize = 0;
    for (Item& item : items) {
        const ZipEntry& e = item.entry;
        if (e.nameBytes.size() > maxNameBytes)
            throw EngineError(pick(QStringLiteral("A file name in the project archive is longer than 65,535 bytes."),
                                   QStringLiteral("Proje arşivindeki bir dosya adı 65.535 bayttan uzun.")));
        if (item.contents && item.contents->size() > maxContents)
            tooLarge();
        // A kept entry's data must lie in the source before its size is trusted.
        if (!item.contents)
            item.source = dataOffset(e);
        bodyEstimate += localHeaderSize + e.nameBytes.size() +
                        (item.contents ? deflater.bound(item.contents->size()) : qint64(e.csize));
        centralSize += centralRecordSize + e.nameBytes.size() + e.extra.size() + e.comment.size();
    }

    // One buffer for the whole archive, the central directory in a second;
    // new contents are deflated straight into the body.
    const qint64 limit = sizeLimit();
    QByteArray body;
    body.reserve(std::min(bodyEstimate + centralSize + endRecordSize, limit + (qint64(1) << 20)));
    QByteArray central;
    central.reserve(centralSize);
    for (Item& item : items) {
        ZipEntry& e = item.entry;
        const qint64 offset = body.size();
        const qint64 dataStart = offset + localHeaderSize + e.nameBytes.size();
        if (item.contents) {
            const QByteArray& d = *item.contents;
            const qint64 capacity = deflater.bound(d.size());
            body.resize(dataStart + capacity);
            const qint64 stored = deflater.compress(d, body.data() + dataStart, capacity);
            if (offset + stored + central.size() > limit)
                tooLarge();
            body.truncate(dataStart + stored);
            e.method = 8;
            e.crc = quint32(crc32_z(0, reinterpret_cast<const Bytef*>(d.constData()), size_t(d.size())));
            e.csize = quint32(stored);
            e.usize = quint32(d.size());
        } else {
            if (offset + qint64(e.csize) + central.size() > limit)
                tooLarge();
            body.resize(dataStart);
            body.append(bytes.constData() + item.source, e.csize);
        }
        writeLocalHeader(body.data() + offset, e);
        appendCentralRecord(central, e, quint32(offset));
    }

    const qint64 centralOffset = body.size();
    body.append(central);
    char end[endRecordSize];
    put32(end, endSignature);
    put16(end + 4, 0);
    put16(end + 6, 0);
    put16(end + 8, quint32(items.size()));
    put16(end + 10, quint32(items.size()));
    put32(end + 12, quint32(central.size()));
    put32(end + 16, quint32(centralOffset));
    put16(end + 20, 0);   // the source archive's comment is not carried over
    body.append(end, endRecordSize);
    return body;
}

void Zip::write(const QString& path, const QHash<QString, QByteArray>& replacements, const ZipAdditions& additions,
                const QSet<QString>& removals) const
{
    writeNewFile(path, build(replacements, additions, removals));
}

} // namespace trimly
