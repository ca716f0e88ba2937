// The records of a ZIP archive as they lie in the file (APPNOTE 4.3.7, 4.3.12,
// 4.3.16): the local header before each entry's data, the central-directory
// record of each entry and the end record, all little-endian, and the limits
// their 16- and 32-bit fields set. Shared by the reader and the writer.
#pragma once

#include "archive/Zip.h"

#include <QByteArray>
#include <QString>

namespace trimly::zip {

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

// Raises "Project is larger than 4 GB.": the archive or an entry outgrows the
// 32-bit fields.
[[noreturn]] void tooLarge();

// A new entry's record: dated 1980-01-01, name flagged UTF-8, deflated.
ZipEntry addedEntry(const QString& name);

// The local header and name of `e` at `p`: no extra field, flag bit 3 clear.
void writeLocalHeader(char* p, const ZipEntry& e);

// The central-directory record of `e`, whose local header lies at `offset`,
// with its name, extra field and comment, at the end of `central`.
void appendCentralRecord(QByteArray& central, const ZipEntry& e, quint32 offset);

// The end record at `p`: one disk, `count` entries, the central directory's
// size and offset, and no comment.
void writeEndRecord(char* p, quint32 count, quint32 centralSize, quint32 centralOffset);

} // namespace trimly::zip
