#include "archive/Zip.h"

#include "Engine.h"
#include "archive/ZipInflate.h"
#include "archive/ZipRecords.h"
#include "files/Source.h"
#include "text/Utf8.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>

namespace trimly {

namespace {

using namespace zip;

// Larger declared sizes are refused by data() before anything is allocated.
constexpr quint64 inflateLimit = 0x20000000;   // 512 MiB
// Deflated entries up to this size are inflated whole by source().
constexpr quint64 inflatedWhole = quint64(4) << 20;
// More entries than this are refused: the directory held in memory would
// take hundreds of megabytes.
constexpr quint64 maxEntries = 1000000;

[[noreturn]] void unreadable()
{
    throw EngineError(pick(QStringLiteral("This project file could not be read."),
                           QStringLiteral("Bu proje dosyası okunamadı.")));
}

[[noreturn]] void badFile()
{
    throw EngineError(QStringLiteral("Bad project file"));
}

quint16 le16(const char* p)
{
    const auto* b = reinterpret_cast<const uchar*>(p);
    return quint16(b[0] | b[1] << 8);
}

quint32 le32(const char* p)
{
    return le16(p) | quint32(le16(p + 2)) << 16;
}

quint64 le64(const char* p)
{
    return le32(p) | quint64(le32(p + 4)) << 32;
}

// The file read forward in blocks: the central directory, record by record.
class Cursor {
public:
    explicit Cursor(ByteSource& file) : file(file) {}

    // `count` bytes at `offset`, valid until the next call; "Bad project
    // file" when they do not lie wholly inside the file.
    const char* at(qint64 offset, qint64 count)
    {
        if (offset < 0 || count < 0 || offset > file.size() || count > file.size() - offset)
            badFile();
        if (offset < from || offset + count > from + block.size()) {
            from = offset;
            block.resize(qsizetype(std::min(file.size() - offset, std::max<qint64>(count, qint64(1) << 20))));
            if (!readExactly(file, from, block.data(), block.size()))
                badFile();
        }
        return block.constData() + (offset - from);
    }

private:
    ByteSource& file;
    qint64 from = 0;
    QByteArray block;
};

// Where the end record lies in `tail`, the file's last bytes: the last
// "PK\5\6" at or before the last place a whole one fits, and no further
// from the end than a comment of the largest length leaves it; -1 when none.
qint64 findEndRecord(const QByteArray& tail)
{
    const char* b = tail.constData();
    const qint64 first = std::max<qint64>(0, tail.size() - endRecordSize - maxCommentBytes);
    for (qint64 p = tail.size() - endRecordSize; p >= first; --p)
        if (b[p] == 'P' && b[p + 1] == 'K' && b[p + 2] == 5 && b[p + 3] == 6)
            return p;
    return -1;
}

// The sizes and offset of a central record that its ZIP64 extra field holds:
// those of its fields that are all ones, in the order usize, csize, offset.
// A field marked so without a ZIP64 field stays as it reads; a ZIP64 field
// too short for the fields marked is a bad project file.
// `x` holds the extra field's `size` bytes.
void readZip64Extra(ZipEntry& e, const char* x, qsizetype size, bool usize, bool csize, bool offset)
{
    for (qsizetype at = 0; size - at >= 4;) {
        const quint16 tag = le16(x + at);
        const qsizetype length = le16(x + at + 2);
        if (length > size - at - 4)
            return;
        if (tag == zip64Tag) {
            const char* p = x + at + 4;
            const qsizetype needed = 8 * (int(usize) + int(csize) + int(offset));
            if (length < needed)
                badFile();
            if (usize)
                e.usize = le64(p), p += 8;
            if (csize)
                e.csize = le64(p), p += 8;
            if (offset) {
                const quint64 o = le64(p);
                if (o > quint64(std::numeric_limits<qint64>::max()))
                    badFile();
                e.localOffset = qint64(o);
            }
            return;
        }
        at += 4 + length;
    }
}

// An entry whose data is encrypted (general-purpose flag bit 0) is never
// read as if it were plain.
void refuseEncrypted(const ZipEntry& entry)
{
    if (entry.flags & 1)
        throw EngineError(pick(QStringLiteral("This project holds an encrypted file (%1), which cannot be read.").arg(entry.name()),
                               QStringLiteral("Bu proje şifreli bir dosya içeriyor (%1); okunamıyor.").arg(entry.name())));
}

[[noreturn]] void unsupported()
{
    throw EngineError(QStringLiteral("Unsupported compression"));
}

// Entries whose stored data overlap: no archiver writes them, and records
// that all point at one deflated stream would each inflate it anew (a small
// file that inflates to gigabytes). Entries whose data cannot be located are
// left to fail when they are read.
void refuseSharedData(const Zip& zip)
{
    std::vector<std::pair<qint64, qint64>> spans;
    spans.reserve(zip.entries.size());
    for (const ZipEntry& entry : zip.entries) {
        try {
            spans.emplace_back(entry.localOffset, zip.dataOffset(entry) + qint64(entry.csize));
        } catch (const EngineError&) {
        }
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            badFile();
}

} // namespace

QString ZipEntry::name() const
{
    // Every byte of the name counts, a leading byte-order mark too.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(nameBytes);
}

Zip Zip::read(const QString& path)
{
    return open(fileSource(path));
}

Zip Zip::parse(const QByteArray& bytes)
{
    return open(bytesSource(bytes));
}

Zip Zip::open(std::shared_ptr<ByteSource> source)
{
    Zip zip;
    zip.file = std::move(source);
    const qint64 size = zip.file->size();
    if (size <= endRecordSize)
        unreadable();
    // The tail: the end record, the longest comment and the ZIP64 locator.
    const qint64 tailSize = std::min(size, endRecordSize + maxCommentBytes + zip64LocatorSize);
    const QByteArray tail = zip.slice(size - tailSize, tailSize);
    const qint64 found = findEndRecord(tail);
    if (found < 0)
        unreadable();
    const qint64 end = size - tailSize + found;
    // Only the entry count and the directory's offset are read from the end
    // record; its disk numbers, directory size and comment length are not.
    // A ZIP64 locator right before it gives the ZIP64 end record, whose
    // count and offset are taken instead.
    quint64 count = zip.u16(end + 10);
    quint64 directory = zip.u32(end + 16);
    if (end >= zip64LocatorSize && zip.u32(end - zip64LocatorSize) == zip64LocatorSignature) {
        const quint64 record = zip.u64(end - zip64LocatorSize + 8);
        if (record > quint64(end - zip64LocatorSize) || zip.u32(qint64(record)) != zip64EndSignature)
            unreadable();
        count = zip.u64(qint64(record) + 32);
        directory = zip.u64(qint64(record) + 48);
    }
    if (count > maxEntries)
        throw EngineError(tooLargeMessage());
    if (directory > quint64(size))
        badFile();

    Cursor cursor(*zip.file);
    qint64 e = qint64(directory);
    zip.entries.reserve(size_t(std::min<quint64>(count, quint64(size - qint64(directory)) / centralRecordSize + 1)));
    for (quint64 i = 0; i < count; ++i) {
        if (le32(cursor.at(e, 4)) != centralSignature)
            unreadable();
        const char* r = cursor.at(e, centralRecordSize);
        const quint16 n = le16(r + 28);
        const quint16 x = le16(r + 30);
        const quint16 c = le16(r + 32);
        ZipEntry entry;
        entry.versionMade = le16(r + 4);
        entry.versionNeeded = le16(r + 6);
        entry.flags = le16(r + 8);
        entry.method = le16(r + 10);
        entry.time = le16(r + 12);
        entry.date = le16(r + 14);
        entry.crc = le32(r + 16);
        entry.csize = le32(r + 20);
        entry.usize = le32(r + 24);
        entry.intAttr = le16(r + 36);
        entry.extAttr = le32(r + 38);
        entry.localOffset = le32(r + 42);
        const char* v = cursor.at(e + centralRecordSize, n + x + c);
        entry.nameBytes = QByteArray(v, n);
        entry.extra = QByteArray(v + n, x);
        entry.comment = QByteArray(v + n + x, c);
        readZip64Extra(entry, v + n, x, entry.usize == marker32, entry.csize == marker32,
                       quint32(entry.localOffset) == marker32);
        if (const QString name = entry.name(); !zip.names.contains(name))   // the first of twins is the one found
            zip.names.insert(name, qsizetype(zip.entries.size()));
        zip.entries.push_back(std::move(entry));
        e += centralRecordSize + n + x + c;
    }
    refuseSharedData(zip);
    return zip;
}

ZipEntry Zip::entry(const QString& name) const
{
    if (!names.isEmpty() || entries.empty()) {
        if (const auto at = names.constFind(name); at != names.constEnd())
            return entries[size_t(*at)];
    } else {
        for (const ZipEntry& e : entries)
            if (e.name() == name)
                return e;
    }
    throw EngineError(pick(QStringLiteral("Missing in project: ") + name, QStringLiteral("Projede eksik: ") + name));
}

qint64 Zip::dataOffset(const ZipEntry& entry) const
{
    // Only the local header's two lengths are read: its sizes and CRC may be
    // zero (data descriptors) or all ones (ZIP64), the central directory's
    // are the ones that count.
    const qint64 o = entry.localOffset;
    char lengths[4];
    if (o < 0 || o > file->size() - 30 || !readExactly(*file, o + 26, lengths, 4))
        badFile();
    const qint64 start = o + localHeaderSize + le16(lengths) + le16(lengths + 2);
    const qint64 size = file->size();
    if (start > size || entry.csize > quint64(size - start))
        badFile();
    return start;
}

QByteArray Zip::rawData(const ZipEntry& entry) const
{
    return slice(dataOffset(entry), qint64(entry.csize));
}

QByteArray Zip::data(const ZipEntry& entry) const
{
    refuseEncrypted(entry);
    const qint64 start = dataOffset(entry);
    if (entry.method == 0)
        return slice(start, qint64(entry.csize));
    if (entry.usize == 0)
        return {};
    if (entry.method != 8 || entry.usize >= inflateLimit)
        unsupported();

    QByteArray out(qsizetype(entry.usize), Qt::Uninitialized);
    // Decoding stops when the buffer is full; a stream that ends early, runs
    // out of input or is damaged leaves part of it empty.
    Inflater inflater(file, start, qint64(entry.csize));
    if (inflater.next(out.data(), out.size()) != out.size())
        badFile();
    return out;
}

std::shared_ptr<ByteSource> Zip::source(const ZipEntry& entry) const
{
    refuseEncrypted(entry);
    const qint64 start = dataOffset(entry);
    if (entry.method == 0)
        return rangeSource(file, start, qint64(entry.csize));
    if (entry.usize <= inflatedWhole)
        return bytesSource(data(entry));
    if (entry.method != 8 || entry.usize > quint64(std::numeric_limits<qint64>::max()))
        unsupported();
    return inflatingSource(file, start, qint64(entry.csize), qint64(entry.usize));
}

QByteArray Zip::tail(const ZipEntry& entry, qint64 count) const
{
    refuseEncrypted(entry);
    const qint64 start = dataOffset(entry);
    if (entry.method == 0) {
        const qint64 n = std::min(count, qint64(entry.csize));
        return slice(start + qint64(entry.csize) - n, n);
    }
    if (entry.usize == 0)
        return {};
    if (entry.method != 8)
        unsupported();
    // The data in blocks, as data() would give it: the declared size, made
    // whole, the last `count` bytes kept across the blocks.
    Inflater inflater(file, start, qint64(entry.csize));
    QByteArray block(qsizetype(std::min<quint64>(entry.usize, quint64(1) << 18)), Qt::Uninitialized);
    QByteArray kept;
    for (quint64 left = entry.usize; left > 0;) {
        const qint64 n = qint64(std::min<quint64>(left, quint64(block.size())));
        if (inflater.next(block.data(), n) != n)
            badFile();
        left -= quint64(n);
        if (n >= count) {
            kept = block.mid(n - count, count);
        } else {
            kept.append(block.constData(), n);
            kept.remove(0, std::max<qsizetype>(0, kept.size() - count));
        }
    }
    return kept;
}

QString Zip::text(const QString& name) const
{
    const auto text = decodeUtf8(data(entry(name)));
    if (!text)
        throw EngineError(QStringLiteral("Bad text encoding"));
    return *text;
}

quint16 Zip::u16(qint64 offset) const
{
    return le16(slice(offset, 2).constData());
}

quint32 Zip::u32(qint64 offset) const
{
    return le32(slice(offset, 4).constData());
}

quint64 Zip::u64(qint64 offset) const
{
    return le64(slice(offset, 8).constData());
}

QByteArray Zip::slice(qint64 offset, qint64 count) const
{
    const qint64 size = file ? file->size() : 0;
    if (offset < 0 || count < 0 || offset > size || count > size - offset)
        badFile();
    QByteArray bytes(qsizetype(count), Qt::Uninitialized);
    if (count > 0 && !readExactly(*file, offset, bytes.data(), count))
        badFile();
    return bytes;
}

} // namespace trimly
