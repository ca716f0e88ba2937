#include "archive/Zip.h"

#include "Engine.h"
#include "files/NewFile.h"

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <optional>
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
// the new archive) and where its data comes from: new contents in memory,
// contents made as they are written, or the source's stored bytes.
struct Item {
    ZipEntry entry;
    const QByteArray* contents = nullptr;
    const ZipStreamed* streamed = nullptr;
    qint64 source = 0;   // where a kept entry's stored bytes start in the source
};

// A new entry's record: dated 1980-01-01, name flagged UTF-8, deflated.
ZipEntry addedEntry(const QString& name)
{
    ZipEntry e;
    e.versionMade = 20;
    e.versionNeeded = 20;
    e.flags = utf8Name;
    e.method = 8;
    e.date = dosDate1980;
    e.nameBytes = name.toUtf8();
    return e;
}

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
        start(levelFor(in.constData(), in.size()));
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

    // A stream fed piece by piece: the same output as compress() of the
    // whole at that level, handed to `put` in pieces.
    void start(int level)
    {
        deflateReset(&z);
        if (deflateParams(&z, level, Z_DEFAULT_STRATEGY) != Z_OK)
            throw EngineError(QStringLiteral("Compression failed"));
    }
    template <typename Put>
    void feed(const char* in, qint64 size, bool finish, Put&& put)
    {
        constexpr qint64 step = qint64(1) << 30;   // zlib counts in 32 bits
        char out[1 << 16];
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        for (;;) {
            const uInt given = uInt(std::min(size, step));
            z.avail_in = given;
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            const bool last = finish && size <= step;
            const int status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR)
                throw EngineError(QStringLiteral("Compression failed"));
            size -= given - z.avail_in;
            if (z.avail_out < sizeof out)
                put(out, qint64(sizeof out - z.avail_out));
            if (status == Z_STREAM_END || (!last && size == 0 && z.avail_out > 0))
                return;
        }
    }

    // Contents that deflate barely shrinks (audio, mostly) go into the stream
    // as stored blocks (level 0): a valid stream like any other, written at
    // the speed of a copy instead of tens of megabytes a second. A probe of
    // their start at the fastest level decides; it is skipped for contents
    // under 1 MiB, which are always compressed.
    static constexpr qint64 probeBytes = qint64(1) << 18;
    static constexpr qint64 probedFrom = qint64(1) << 20;
    static int levelFor(const char* in, qint64 size)
    {
        return size < probedFrom ? Z_DEFAULT_COMPRESSION : probe(in);
    }
    // The level for contents of 1 MiB or more that start with the probeBytes at `in`.
    static int probe(const char* in)
    {
        std::vector<Bytef> buffer(compressBound(uLong(probeBytes)));
        uLongf size = uLongf(buffer.size());
        if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(in), uLong(probeBytes), Z_BEST_SPEED) != Z_OK)
            return Z_DEFAULT_COMPRESSION;
        return qint64(size) * 10 > probeBytes * 9 ? Z_NO_COMPRESSION : Z_DEFAULT_COMPRESSION;
    }

private:
    z_stream z{};
};

} // namespace

void setZipSizeLimitForTesting(qint64 bytes)
{
    sizeLimitOverride.store(bytes);
}

namespace {

// The new archive in memory, for build().
class MemoryFile final : public NewFile {
public:
    QByteArray bytes;
    void append(const char* data, qint64 size) override { bytes.append(data, qsizetype(size)); }
    void overwrite(qint64 offset, const char* data, qint64 size) override
    {
        std::copy(data, data + size, bytes.data() + offset);
    }
    void truncate(qint64 size) override { bytes.truncate(qsizetype(size)); }
    qint64 size() const override { return bytes.size(); }
};

// Stored blocks of raw DEFLATE, as zlib's deflate at level 0 makes them from
// contents given whole: blocks of 65,535 bytes, the last one shorter or as
// long and marked final, each after a byte of header bits and its length
// and the length's complement. Output goes out in pieces of about 1 MiB.
class StoredBlocks {
public:
    static constexpr qint64 blockSize = 65535;

    template <typename Put>
    void feed(const char* data, qint64 size, Put&& put)
    {
        while (size > 0) {
            if (inBlock == blockSize || blocks == 0) {
                // A new block, taken to be a full one until the contents end.
                headerAt = written + buffer.size();
                buffer.append("\x00\xff\xff\x00\x00", 5);
                inBlock = 0;
                ++blocks;
            }
            const qint64 take = std::min(size, blockSize - inBlock);
            buffer.append(data, qsizetype(take));
            inBlock += take;
            data += take;
            size -= take;
            if (buffer.size() >= qsizetype(1) << 20)
                flush(put);
        }
    }

    // Marks the last block final with its length; the header is patched in
    // the file when it has left the buffer already.
    template <typename Put, typename Patch>
    void finish(Put&& put, Patch&& patch)
    {
        char header[5];
        header[0] = 1;
        qToLittleEndian(quint16(inBlock), header + 1);
        qToLittleEndian(quint16(~quint16(inBlock)), header + 3);
        if (headerAt >= written)
            std::copy(header, header + 5, buffer.data() + (headerAt - written));
        else
            patch(headerAt, header, 5);
        flush(put);
    }

    qint64 size() const { return written + buffer.size(); }

private:
    template <typename Put>
    void flush(Put&& put)
    {
        if (buffer.isEmpty())
            return;
        put(buffer.constData(), qint64(buffer.size()));
        written += buffer.size();
        buffer.clear();
    }

    QByteArray buffer;
    qint64 written = 0;    // bytes already emitted
    qint64 headerAt = 0;   // where the current block's header lies
    qint64 inBlock = 0;    // bytes in the current block
    qint64 blocks = 0;
};

// An added entry's contents as they are written: the first block replaced by
// `knownFirst` when a first pass found the head it ends with.
struct Contents {
    ZipBlocks& blocks;
    const std::optional<QByteArray>& knownFirst;
    QByteArray first;
    bool started = false;

    bool next(QByteArrayView& block)
    {
        if (started)
            return blocks.next(block);
        started = true;
        if (!blocks.next(block))
            return false;
        first = knownFirst ? *knownFirst : block.toByteArray();
        block = first;
        return true;
    }
};

// Writes the contents `d` of `e` at the end of `out`, deflated whole.
void writeContents(NewFile& out, ZipEntry& e, const QByteArray& d, Deflater& deflater, qint64 centralSize, qint64 limit)
{
    const qint64 offset = out.size();
    const qint64 capacity = deflater.bound(d.size());
    QByteArray data(qsizetype(localHeaderSize + e.nameBytes.size() + capacity), Qt::Uninitialized);
    char* at = data.data() + localHeaderSize + e.nameBytes.size();
    const qint64 stored = deflater.compress(d, at, capacity);
    if (offset + stored + centralSize > limit)
        tooLarge();
    e.method = 8;
    e.crc = quint32(crc32_z(0, reinterpret_cast<const Bytef*>(d.constData()), size_t(d.size())));
    e.csize = quint32(stored);
    e.usize = quint32(d.size());
    writeLocalHeader(data.data(), e);
    out.append(data.constData(), localHeaderSize + e.nameBytes.size() + stored);
}

// Writes an entry whose contents come block by block, deflated as build()
// deflates contents in memory: under 1 MiB whole (they are held), else
// stored or compressed as the probe of their start says, streamed. The local
// header goes in its place at the end. When the head the contents end with
// differs from the one they started with, the stored bytes are patched where
// that gives build()'s bytes, else the entry is written again with the head
// now known.
void writeStreamed(NewFile& out, ZipEntry& e, const ZipStreamed& streamed, Deflater& deflater, qint64 centralSize,
                   qint64 limit)
{
    const qint64 offset = out.size();
    const qint64 dataStart = offset + localHeaderSize + e.nameBytes.size();
    std::optional<QByteArray> knownFirst;
    for (int pass = 0; pass < 2; ++pass) {
        const std::unique_ptr<ZipBlocks> blocks = streamed.open();
        Contents contents{*blocks, knownFirst, {}};
        QByteArray lead;   // the start, held until it decides the level
        QByteArrayView block;
        bool ended = false;
        while (lead.size() < Deflater::probedFrom && !ended) {
            ended = !contents.next(block);
            if (!ended)
                lead.append(block.data(), block.size());
        }
        if (ended) {
            const QByteArray last = blocks->finalFirst();
            if (last != contents.first)
                lead = last + lead.mid(contents.first.size());
            writeContents(out, e, lead, deflater, centralSize, limit);
            return;
        }

        const int level = Deflater::probe(lead.constData());
        const QByteArray probed = lead.left(Deflater::probeBytes);
        QByteArray header(qsizetype(localHeaderSize + e.nameBytes.size()), '\0');
        out.append(header.constData(), header.size());
        qint64 stored = 0;
        auto put = [&](const char* data, qint64 size) {
            stored += size;
            if (offset + stored + centralSize > limit)
                tooLarge();
            out.append(data, size);
        };
        auto patch = [&](qint64 at, const char* data, qint64 size) { out.overwrite(dataStart + at, data, size); };
        const qint64 firstSize = contents.first.size();
        quint32 crcRest = quint32(crc32_z(0, reinterpret_cast<const Bytef*>(lead.constData() + firstSize),
                                          size_t(lead.size() - firstSize)));
        qint64 usize = lead.size();
        StoredBlocks storedBlocks;
        auto feed = [&](const char* data, qint64 size) {
            if (level == Z_NO_COMPRESSION)
                storedBlocks.feed(data, size, put);
            else
                deflater.feed(data, size, false, put);
        };
        if (level != Z_NO_COMPRESSION)
            deflater.start(level);
        feed(lead.constData(), lead.size());
        lead = QByteArray();
        while (contents.next(block)) {
            usize += block.size();
            if (usize > maxContents)
                tooLarge();
            crcRest = quint32(crc32_z(crcRest, reinterpret_cast<const Bytef*>(block.data()), size_t(block.size())));
            feed(block.data(), block.size());
        }
        if (level == Z_NO_COMPRESSION)
            storedBlocks.finish(put, patch);
        else
            deflater.feed(nullptr, 0, true, put);

        const QByteArray last = blocks->finalFirst();
        if (last != contents.first) {
            // In stored blocks the head lies as it is at the start of the
            // first block: it can be put right in place, when the probe of
            // the start as it really is chooses stored blocks too.
            QByteArray start = probed;
            const bool fits = level == Z_NO_COMPRESSION && last.size() == firstSize &&
                              firstSize <= StoredBlocks::blockSize;
            if (fits)
                start.replace(0, qsizetype(firstSize), last);
            if (!fits || Deflater::probe(start.constData()) != Z_NO_COMPRESSION) {
                out.truncate(offset);
                knownFirst = last;
                continue;
            }
            patch(5, last.constData(), last.size());
        }
        e.method = 8;
        e.crc = quint32(crc32_combine(crc32_z(0, reinterpret_cast<const Bytef*>(last.constData()), size_t(last.size())),
                                      crcRest, z_off_t(usize - last.size())));
        e.csize = quint32(stored);
        e.usize = quint32(usize);
        writeLocalHeader(header.data(), e);
        out.overwrite(offset, header.constData(), header.size());
        return;
    }
    // The second pass gave another head than the first: the contents are not
    // the same from one making to the next.
    throw EngineError(QStringLiteral("Compression failed"));
}

// The whole archive, written entry by entry into `out`.
void writeArchive(const Zip& zip, NewFile& out, std::vector<Item>& items)
{
    // What the format cannot hold is refused before any work: counts and
    // lengths past their 16-bit fields, contents past 32-bit sizes.
    if (qint64(items.size()) > maxEntries)
        throw EngineError(pick(QStringLiteral("A project archive can hold at most 65,534 files."),
                               QStringLiteral("Bir proje arşivinde en fazla 65.534 dosya olabilir.")));
    qint64 centralSize = 0;
    for (Item& item : items) {
        const ZipEntry& e = item.entry;
        if (e.nameBytes.size() > maxNameBytes)
            throw EngineError(pick(QStringLiteral("A file name in the project archive is longer than 65,535 bytes."),
                                   QStringLiteral("Proje arşivindeki bir dosya adı 65.535 bayttan uzun.")));
        if (item.contents && item.contents->size() > maxContents)
            tooLarge();
        // A kept entry's data must lie in the source before its size is trusted.
        if (!item.contents && !item.streamed)
            item.source = zip.dataOffset(e);
        centralSize += centralRecordSize + e.nameBytes.size() + e.extra.size() + e.comment.size();
    }

    Deflater deflater;
    const qint64 limit = sizeLimit();
    QByteArray central;
    central.reserve(centralSize);
    for (Item& item : items) {
        ZipEntry& e = item.entry;
        const qint64 offset = out.size();
        if (item.contents) {
            writeContents(out, e, *item.contents, deflater, central.size(), limit);
        } else if (item.streamed) {
            writeStreamed(out, e, *item.streamed, deflater, central.size(), limit);
        } else {
            if (offset + qint64(e.csize) + central.size() > limit)
                tooLarge();
            char header[localHeaderSize + maxNameBytes];
            writeLocalHeader(header, e);
            out.append(header, localHeaderSize + e.nameBytes.size());
            out.append(zip.bytes.constData() + item.source, e.csize);
        }
        appendCentralRecord(central, e, quint32(offset));
    }

    const qint64 centralOffset = out.size();
    out.append(central.constData(), central.size());
    char end[endRecordSize];
    put32(end, endSignature);
    put16(end + 4, 0);
    put16(end + 6, 0);
    put16(end + 8, quint32(items.size()));
    put16(end + 10, quint32(items.size()));
    put32(end + 12, quint32(central.size()));
    put32(end + 16, quint32(centralOffset));
    put16(end + 20, 0);   // the source archive's comment is not carried over
    out.append(end, endRecordSize);
}

} // namespace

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
    for (const auto& [name, data] : additions)
        items.push_back({addedEntry(name), &*contents.constFind(name)});
    MemoryFile out;
    writeArchive(*this, out, items);
    return std::move(out.bytes);
}

void Zip::write(NewFile& out, const QHash<QString, QByteArray>& replacements, const std::vector<ZipStreamed>& additions,
                const QSet<QString>& removals) const
{
    // As build(): an addition's contents also go to every kept entry of its name.
    QHash<QString, const ZipStreamed*> streamed;
    for (const ZipStreamed& a : additions)
        streamed.insert(a.name, &a);
    std::vector<Item> items;
    items.reserve(entries.size() + additions.size());
    for (const ZipEntry& e : entries) {
        const QString name = e.name();
        if (removals.contains(name))
            continue;
        Item item{e};
        if (const auto s = streamed.constFind(name); s != streamed.cend())
            item.streamed = *s;
        else if (const auto r = replacements.constFind(name); r != replacements.cend())
            item.contents = &*r;
        items.push_back(item);
    }
    for (const ZipStreamed& a : additions) {
        Item item{addedEntry(a.name)};
        item.streamed = streamed.value(a.name);
        items.push_back(item);
    }
    writeArchive(*this, out, items);
}

void Zip::write(const QString& path, const QHash<QString, QByteArray>& replacements, const ZipAdditions& additions,
                const QSet<QString>& removals) const
{
    writeNewFile(path, build(replacements, additions, removals));
}

} // namespace trimly
