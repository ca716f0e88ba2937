// New files and folders. Every output is new: nothing here replaces an
// existing file or folder. Failures raise EngineError with the system's
// reason.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace trimly {

// A new file being written by the streaming forms of writeNewFile and
// writeNewCopy (Place.h): bytes are appended in order; bytes already written
// may be overwritten in place (a header whose sizes are known only at the
// end) and the end may be cut back. Each call raises the file's write error.
class NewFile {
public:
    virtual ~NewFile() = default;
    virtual void append(const char* data, qint64 size) = 0;
    virtual void overwrite(qint64 offset, const char* data, qint64 size) = 0;
    virtual void truncate(qint64 size) = 0;
    virtual qint64 size() const = 0;
};

// Writes `bytes` as a new file at `path`, complete or not at all: the bytes go
// to a temporary file in the same folder, flushed to the disk, which then
// takes the final name only if nothing exists there. A failed write leaves
// nothing behind.
void writeNewFile(const QString& path, const QByteArray& bytes);

// Writes a new file at `path` whose bytes `fill` writes as it makes them,
// with the guarantees of writeNewFile: staged under a temporary name beside
// it, flushed to the disk with its folder, never replacing a file, and
// removed when `fill` or the write raises. Nothing is held in memory.
void writeNewFile(const QString& path, const std::function<void(NewFile&)>& fill);

// Writes `bytes` as a new working file (in a TemporaryFolder, say): created
// exclusively, removed again when the write fails, not flushed to the disk.
void writeTemporaryFile(const QString& path, const QByteArray& bytes);

// Creates one folder; its parent must exist and the name must be free. A
// failure names `shownAs` when given (the final name of a staged folder).
void makeDirectory(const QString& path, const QString& shownAs = {});

// Test hook: the next writeNewFile (or new copy) fails after this many bytes (-1: never).
void failWritesAfterForTesting(qint64 bytes);

} // namespace trimly
