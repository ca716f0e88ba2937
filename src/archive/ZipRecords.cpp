#include "archive/ZipRecords.h"

#include "Engine.h"

#include <QtEndian>

#include <algorithm>

namespace trimly::zip {

namespace {

void put16(char* p, quint32 v)
{
    qToLittleEndian(quint16(v), p);
}

void put32(char* p, quint32 v)
{
    qToLittleEndian(v, p);
}

} // namespace

void tooLarge()
{
    throw EngineError(pick(QStringLiteral("Project is larger than 4 GB."), QStringLiteral("Proje 4 GB sınırını aşıyor.")));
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

void writeEndRecord(char* p, quint32 count, quint32 centralSize, quint32 centralOffset)
{
    put32(p, endSignature);
    put16(p + 4, 0);
    put16(p + 6, 0);
    put16(p + 8, count);
    put16(p + 10, count);
    put32(p + 12, centralSize);
    put32(p + 16, centralOffset);
    put16(p + 20, 0);   // the source archive's comment is not carried over
}

} // namespace trimly::zip
