// The records of a ZIP archive as they lie in the file (APPNOTE 4.3.7, 4.3.12,
// 4.3.14 to 4.3.16, 4.5.3): the local header before each entry's data, the
// central-directory record of each entry, the end record and the ZIP64 end
// record and locator before it, and the ZIP64 extra field, all
// little-endian. Shared by the reader and the writer.
#pragma once

#include "archive/Zip.h"

#include <QByteArray>
#include <QString>

namespace trimly::zip {

constexpr quint32 localSignature = 0x04034b50;
constexpr quint32 centralSignature = 0x02014b50;
constexpr quint32 endSignature = 0x06054b50;
constexpr quint32 zip64EndSignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr qint64 localHeaderSize = 30;
constexpr qint64 centralRecordSize = 46;
constexpr qint64 endRecordSize = 22;
constexpr qint64 zip64EndSize = 56;
constexpr qint64 zip64LocatorSize = 20;
constexpr qint64 maxCommentBytes = 0xFFFF;
constexpr quint16 zip64Tag = 0x0001;           // the ZIP64 extra field's header id
constexpr quint16 zip64Version = 45;           // version needed to read ZIP64 fields
constexpr quint16 noDataDescriptor = 0xFFF7;   // flags AND this clears bit 3
constexpr quint16 utf8Name = 0x0800;           // flag bit 11
constexpr quint16 dosDate1980 = 0x0021;        // 1980-01-01

// Limits of the records: 16-bit counts and lengths; 32-bit sizes and offsets,
// whose all-ones value (and the count's 0xFFFF) says "see the ZIP64 record".
constexpr qint64 maxNameBytes = 0xFFFF;
constexpr qint64 maxExtraBytes = 0xFFFF;
constexpr quint32 marker32 = 0xFFFFFFFF;
constexpr quint16 marker16 = 0xFFFF;
constexpr qint64 formatLimit32 = 0xFFFFFFFE;

// The largest size or offset written in a 32-bit field: formatLimit32, or
// what setZip32LimitForTesting set.
qint64 limit32();

// Whether the entry's sizes call for a ZIP64 extra field.
bool needsZip64(const ZipEntry& e);

// The extra field without its ZIP64 blocks; as it is when it does not parse
// as a sequence of blocks.
QByteArray withoutZip64(const QByteArray& extra);

// A new entry's record: dated 1980-01-01, name flagged UTF-8, deflated.
ZipEntry addedEntry(const QString& name);

// The length of the local header of `e` with its name, and with the ZIP64
// extra field when `zip64`.
qint64 localHeaderLength(const ZipEntry& e, bool zip64);

// The local header and name of `e` at `p`, flag bit 3 clear; the ZIP64
// extra field with both sizes (the 32-bit fields all ones) when `zip64`,
// else no extra field.
void writeLocalHeader(char* p, const ZipEntry& e, bool zip64);

// The central-directory record of `e`, whose local header lies at `offset`,
// with its name, extra field and comment, at the end of `central`. The extra
// field is the entry's without its ZIP64 blocks, then a ZIP64 block of the
// sizes and offset that outgrow limit32() when there are any. Raises "Bad
// project file" when that extra field outgrows its 16-bit length.
void appendCentralRecord(QByteArray& central, const ZipEntry& e, qint64 offset);

// The records that end the archive at the end of `out`: the ZIP64 end record
// and locator (when the count is 0xFFFF or more, or the directory's size or
// offset outgrows limit32()), then the end record, without a comment.
void appendEnd(QByteArray& out, qint64 count, qint64 centralSize, qint64 centralOffset);

} // namespace trimly::zip
