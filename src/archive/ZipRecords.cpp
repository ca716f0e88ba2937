/*
 * Encodes entry records as little-endian ZIP bytes and decides where a 32-bit field gives way to a
 * ZIP64 one. Nothing here tracks a file position: the writer passes in each entry's offset while
 * it gathers the central records, then the directory's size and offset for the end records. Those
 * decisions rest on limit32(), which reads one process-wide value, so that value has to stay the
 * same while an archive is being written.
 */
#include "archive/ZipRecords.h"

#include "Engine.h"

#include <QtEndian>

#include <algorithm>
#include <atomic>

namespace trimly::zip {

namespace {

std::atomic<qint64> limitOverride{0};

// Keeps only the low 16 bits: 0x12345 would be stored as 0x2345. Lengths therefore have to be
// checked before they get here, as writeArchive() does for names.
void put16(char* p, quint32 v)
{
    qToLittleEndian(quint16(v), p);
}

void put32(char* p, quint32 v)
{
    qToLittleEndian(v, p);
}

void put64(char* p, quint64 v)
{
    qToLittleEndian(v, p);
}

// A size or offset in its 32-bit field: itself, or all ones when it outgrows it.
quint32 field32(quint64 v)
{
    // With the default limit 0xFFFFFFFE is still stored as itself, while 0xFFFFFFFF already counts
    // as outgrown, because a reader would take it for the marker.
    return v > quint64(limit32()) ? marker32 : quint32(v);
}

} // namespace

qint64 limit32()
{
    const qint64 v = limitOverride.load();
    return v > 0 ? v : formatLimit32;
}

bool needsZip64(const ZipEntry& e)
{
    return e.usize > quint64(limit32()) || e.csize > quint64(limit32());
}

QByteArray withoutZip64(const QByteArray& extra)
{
    QByteArray kept;
    for (qsizetype at = 0; at < extra.size();) {
        // One to three leftover bytes cannot hold a block header, so the whole field goes back
        // unchanged, with even the ZIP64 blocks already passed over.
        if (extra.size() - at < 4)
            return extra;
        const auto* b = reinterpret_cast<const uchar*>(extra.constData() + at);
        const quint16 tag = quint16(b[0] | b[1] << 8);
        const qsizetype length = 4 + (b[2] | b[3] << 8);
        if (length > extra.size() - at)
            return extra;
        if (tag != zip64Tag)
            kept.append(extra.constData() + at, length);
        at += length;
    }
    return kept.size() == extra.size() ? extra : kept;
}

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

// The 20 bytes are a 4-byte block header and two 8-byte sizes, so a 10-byte name gives 40 bytes,
// or 60 with ZIP64.
qint64 localHeaderLength(const ZipEntry& e, bool zip64)
{
    return localHeaderSize + e.nameBytes.size() + (zip64 ? 20 : 0);
}

// `p` needs room for localHeaderLength(e, zip64) bytes; nothing is checked here. Without `zip64`
// the sizes are cut to 32 bits.
void writeLocalHeader(char* p, const ZipEntry& e, bool zip64)
{
    put32(p, localSignature);
    put16(p + 4, zip64 ? std::max(e.versionNeeded, zip64Version) : e.versionNeeded);
    put16(p + 6, e.flags & noDataDescriptor);
    put16(p + 8, e.method);
    put16(p + 10, e.time);
    put16(p + 12, e.date);
    put32(p + 14, e.crc);
    put32(p + 18, zip64 ? marker32 : quint32(e.csize));
    put32(p + 22, zip64 ? marker32 : quint32(e.usize));
    put16(p + 26, quint32(e.nameBytes.size()));
    put16(p + 28, zip64 ? 20 : 0);
    char* name = std::copy(e.nameBytes.begin(), e.nameBytes.end(), p + localHeaderSize);
    if (zip64) {
        // Both sizes, whatever their size: APPNOTE 4.5.3 for the local header.
        put16(name, zip64Tag);
        put16(name + 2, 16);
        put64(name + 4, e.usize);
        put64(name + 12, e.csize);
    }
}

void appendCentralRecord(QByteArray& central, const ZipEntry& e, qint64 offset)
{
    // The ZIP64 block holds, in this order, those of the sizes and the offset
    // that do not fit their fields.
    QByteArray zip64;
    // Uses the same field32() test as the fixed fields below, so a value is in the block exactly
    // when its field is all ones. Sizes of 5 GiB and 1000 bytes at offset 6 GiB give 16 bytes:
    // usize, then offset.
    for (const quint64 v : {e.usize, e.csize, quint64(offset)})
        if (field32(v) == marker32) {
            char b[8];
            put64(b, v);
            zip64.append(b, 8);
        }
    // The source's own ZIP64 block has to go, since readZip64Extra() stops at the first one and
    // would take its old values.
    QByteArray extra = withoutZip64(e.extra);
    if (!zip64.isEmpty()) {
        char head[4];
        put16(head, zip64Tag);
        put16(head + 2, quint32(zip64.size()));
        extra.append(head, 4).append(zip64);
    }
    if (extra.size() > maxExtraBytes)
        throw EngineError(QStringLiteral("Bad project file"));

    char r[centralRecordSize];
    put32(r, centralSignature);
    put16(r + 4, e.versionMade);
    put16(r + 6, zip64.isEmpty() ? e.versionNeeded : std::max(e.versionNeeded, zip64Version));
    put16(r + 8, e.flags & noDataDescriptor);
    put16(r + 10, e.method);
    put16(r + 12, e.time);
    put16(r + 14, e.date);
    put32(r + 16, e.crc);
    put32(r + 20, field32(e.csize));
    put32(r + 24, field32(e.usize));
    put16(r + 28, quint32(e.nameBytes.size()));
    put16(r + 30, quint32(extra.size()));
    put16(r + 32, quint32(e.comment.size()));
    put16(r + 34, 0);
    put16(r + 36, e.intAttr);
    put32(r + 38, e.extAttr);
    put32(r + 42, field32(quint64(offset)));
    central.append(r, centralRecordSize);
    central.append(e.nameBytes).append(extra).append(e.comment);
}

void appendEnd(QByteArray& out, qint64 count, qint64 centralSize, qint64 centralOffset)
{
    // A count of 65,535 is itself the marker, so 65,534 is the last one that does without ZIP64.
    const bool zip64 = count >= marker16 || field32(quint64(centralSize)) == marker32 ||
                       field32(quint64(centralOffset)) == marker32;
    if (zip64) {
        char r[zip64EndSize + zip64LocatorSize];
        put32(r, zip64EndSignature);
        // 56 - 12 = 44: the signature and this 8-byte field are not counted.
        put64(r + 4, zip64EndSize - 12);   // the record's size after this field
        put16(r + 12, zip64Version);
        put16(r + 14, zip64Version);
        put32(r + 16, 0);
        put32(r + 20, 0);
        put64(r + 24, quint64(count));
        put64(r + 32, quint64(count));
        put64(r + 40, quint64(centralSize));
        put64(r + 48, quint64(centralOffset));
        char* locator = r + zip64EndSize;
        put32(locator, zip64LocatorSignature);
        put32(locator + 4, 0);
        // Holds only if these records directly follow the directory: one of 200 bytes at 1000 puts
        // the record at 1200.
        put64(locator + 8, quint64(centralOffset + centralSize));   // where the ZIP64 end record lies
        put32(locator + 16, 1);
        out.append(r, sizeof r);
    }
    char r[endRecordSize];
    put32(r, endSignature);
    put16(r + 4, 0);
    put16(r + 6, 0);
    put16(r + 8, quint32(std::min<qint64>(count, marker16)));
    put16(r + 10, quint32(std::min<qint64>(count, marker16)));
    put32(r + 12, field32(quint64(centralSize)));
    put32(r + 16, field32(quint64(centralOffset)));
    put16(r + 20, 0);   // the source archive's comment is not carried over
    out.append(r, endRecordSize);
}

} // namespace trimly::zip

namespace trimly {

void setZip32LimitForTesting(qint64 bytes)
{
    // Zero or a negative value brings back formatLimit32.
    zip::limitOverride.store(bytes);
}

} // namespace trimly
