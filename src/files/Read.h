// Reading files and folders. Failures raise EngineError with the system's
// reason. Paths are text as made by pathFromBytes (Paths.h): they reach the
// file system with their original bytes.
#pragma once

#include "files/HugePages.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <limits>

namespace trimly {

// The whole content of a regular file (or of a link to one). Anything else (a
// folder, a pipe, a device) is refused before it is read, so nothing can
// block or stream without end.
// More than `limit` bytes is refused before they are read.
QByteArray readWholeFile(const QString& path, qint64 limit = std::numeric_limits<qint64>::max());

// A whole file read into a HugeBlock, for texts that are scanned many times
// over; `bytes` views the block. Errors as readWholeFile's.
struct HugeFile {
    HugeBlock block;
    QByteArray bytes;
};
HugeFile readWholeFileHuge(const QString& path, qint64 limit = std::numeric_limits<qint64>::max());

// The first `size` bytes of a regular file (all of a shorter one), refused
// as readWholeFile refuses what is not a regular file.
QByteArray readFileStart(const QString& path, qint64 size);

// The names in a folder, hidden ones included, without "." and "..".
QStringList listDirectory(const QString& path);

// The names in a folder that `keep` accepts. More than `most` of them raise
// tooLargeMessage() as soon as they are seen, so a folder of millions of
// files is never held whole.
QStringList listDirectory(const QString& path, bool (*keep)(const QString& name), size_t most);

} // namespace trimly
