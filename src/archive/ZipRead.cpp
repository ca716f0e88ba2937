#include "archive/Zip.h"

#include "Engine.h"
#include "archive/ZipRecords.h"
#include "files/Read.h"
#include "text/Utf8.h"

#include <QStringDecoder>

#include <zlib.h>

#include <algorithm>

namespace trimly {

namespace {

using zip::centralSignature;
using zip::endRecordSize;
using zip::localHeaderSize;
constexpr quint16 zip64Marker = 0xFFFF;
// Larger declared sizes are refused before anything is allocated.
constexpr quint32 inflateLimit = 0x20000000;   // 512 MiB

[[noreturn]] void unreadable()
{
    throw EngineError(pick(QStringLiteral("This project file could not be read."),
                           QStringLiteral("Bu proje dosyası okunamadı.")));
}

[[noreturn]] void badFile()
{
    throw EngineError(QStringLiteral("Bad project file"));
}

// The last "PK\5\6" at or before the last place a whole end record fits;
// the whole file is searched, however long its comment. -1 when none.
qint64 findEndRecord(const QByteArray& bytes)
{
    const char* b = bytes.constData();
    for (qint64 p = bytes.size() - endRecordSize; p >= 0; --p)
        if (b[p] == 'P' && b[p + 1] == 'K' && b[p + 2] == 5 && b[p + 3] == 6)
            return p;
    return -1;
}

} // namespace

// Entries whose stored data overlap: no archiver writes them, and records
// that all point at one deflated stream would each inflate it anew (a small
// file that inflates to gigabytes). Entries whose data cannot be located are
// left to fail when they are read.
void Zip::refuseSharedData(const Zip& zip)
{
    std::vector<std::pair<qint64, qint64>> spans;
    spans.reserve(zip.entries.size());
    for (const ZipEntry& entry : zip.entries) {
        try {
            spans.emplace_back(entry.localOffset, zip.dataOffset(entry) + entry.csize);
        } catch (const EngineError&) {
        }
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            badFile();
}

QString ZipEntry::name() const
{
    // Every byte of the name counts, a leading byte-order mark too.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(nameBytes);
}

Zip Zip::read(const QString& path)
{
    return parse(readWholeFile(path));
}

Zip Zip::parse(const QByteArray& bytes)
{
    Zip zip;
    zip.bytes = bytes;
    if (bytes.size() <= endRecordSize)
        unreadable();
    const qint64 end = findEndRecord(bytes);
    if (end < 0)
        unreadable();
    // Only the entry count and the directory's offset are read from the end
    // record; its disk numbers, directory size and comment length are not.
    const quint16 count = zip.u16(end + 10);
    if (count == zip64Marker)
        unreadable();
    qint64 e = zip.u32(end + 16);
    zip.entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (zip.u32(e) != centralSignature)
            unreadable();
        const quint16 n = zip.u16(e + 28);
        const quint16 x = zip.u16(e + 30);
        const quint16 c = zip.u16(e + 32);
        ZipEntry entry;
        entry.versionMade = zip.u16(e + 4);
        entry.versionNeeded = zip.u16(e + 6);
        entry.flags = zip.u16(e + 8);
        entry.method = zip.u16(e + 10);
        entry.time = zip.u16(e + 12);
        entry.date = zip.u16(e + 14);
        entry.crc = zip.u32(e + 16);
        entry.csize = zip.u32(e + 20);
        entry.usize = zip.u32(e + 24);
        entry.intAttr = zip.u16(e + 36);
        entry.extAttr = zip.u32(e + 38);
        entry.nameBytes = zip.slice(e + 46, n);
        entry.extra = zip.slice(e + 46 + n, x);
        entry.comment = zip.slice(e + 46 + n + x, c);
        entry.localOffset = zip.u32(e + 42);
        if (const QString name = entry.name(); !zip.names.contains(name))   // the first of twins is the one found
            zip.names.insert(name, qsizetype(zip.entries.size()));
        zip.entries.push_back(std::move(entry));
        e += 46 + n + x + c;
    }
    refuseSharedData(zip);
    return zip;
}

namespace {

// An entry whose data is encrypted (general-purpose flag bit 0) is never
// read as if it were plain.
void refuseEncrypted(const ZipEntry& entry)
{
    if (entry.flags & 1)
        throw EngineError(pick(QStringLiteral("This project holds an encrypted file (%1), which cannot be read.").arg(entry.name()),
                               QStringLiteral("Bu proje şifreli bir dosya içeriyor (%1); okunamıyor.").arg(entry.name())));
}

} // namespace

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
    // zero (data descriptors), the central directory's are the ones that count.
    const qint64 o = entry.localOffset;
    const qint64 start = o + localHeaderSize + u16(o + 26) + u16(o + 28);
    if (start > bytes.size() || entry.csize > bytes.size() - start)
        badFile();
    return start;
}

QByteArray Zip::rawData(const ZipEntry& entry) const
{
    return bytes.mid(dataOffset(entry), entry.csize);
}

QByteArray Zip::data(const ZipEntry& entry) const
{
    refuseEncrypted(entry);
    const qint64 start = dataOffset(entry);
    if (entry.method == 0)
        return bytes.mid(start, entry.csize);
    if (entry.usize == 0)
        return {};
    if (entry.method != 8 || entry.usize >= inflateLimit)
        throw EngineError(QStringLiteral("Unsupported compression"));

    QByteArray out(qsizetype(entry.usize), Qt::Uninitialized);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)   // raw DEFLATE: no zlib or gzip wrapper
        throw EngineError(memoryMessage());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData() + start));
    z.avail_in = entry.csize;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = entry.usize;
    // Decoding stops when the buffer is full; a stream that ends early, runs
    // out of input or is damaged leaves part of it empty.
    int status = Z_OK;
    while (status == Z_OK && z.avail_out > 0)
        status = inflate(&z, Z_NO_FLUSH);
    const bool full = z.avail_out == 0;
    inflateEnd(&z);
    if (!full)
        badFile();
    return out;
}

QByteArray Zip::dataView(const ZipEntry& entry) const
{
    if (entry.method != 0)
        return data(entry);
    refuseEncrypted(entry);
    return QByteArray::fromRawData(bytes.constData() + dataOffset(entry), qsizetype(entry.csize));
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
    if (offset < 0 || offset > bytes.size() - 2)
        badFile();
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData()) + offset;
    return quint16(b[0] | b[1] << 8);
}

quint32 Zip::u32(qint64 offset) const
{
    return u16(offset) | quint32(u16(offset + 2)) << 16;
}

QByteArray Zip::slice(qint64 offset, qint64 count) const
{
    if (offset < 0 || count < 0 || offset > bytes.size() || count > bytes.size() - offset)
        badFile();
    return bytes.mid(offset, count);
}

} // namespace trimly
