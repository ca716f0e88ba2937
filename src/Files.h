// File-system steps of the engine. Every output is new: nothing here replaces
// an existing file or folder. Failures raise EngineError with the system's
// reason. Paths are text as made by pathFromBytes (Paths.h): they reach the
// file system with their original bytes.
#pragma once

#include "Engine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <utility>

namespace trimly {

// The whole content of a regular file (or of a link to one). Anything else (a
// folder, a pipe, a device) is refused before it is read, so nothing can
// block or stream without end.
// More than `limit` bytes is refused before they are read.
QByteArray readWholeFile(const QString& path, qint64 limit = std::numeric_limits<qint64>::max());

// The names in a folder, hidden ones included, without "." and "..".
QStringList listDirectory(const QString& path);

// Creates one folder; its parent must exist and the name must be free. A
// failure names `shownAs` when given (the final name of a staged folder).
void makeDirectory(const QString& path, const QString& shownAs = {});

// Copies a regular file (or the file a link points to) to a new path. A folder,
// a pipe or a device is refused, never followed or read.
void copyFile(const QString& source, const QString& destination);

// Writes `bytes` as a new file at `path`, complete or not at all: the bytes go
// to a temporary file in the same folder, flushed to the disk, which then
// takes the final name only if nothing exists there. A failed write leaves
// nothing behind.
void writeNewFile(const QString& path, const QByteArray& bytes);

// Asks for huge pages under a large buffer not yet touched: filling it then
// takes a few faults instead of one per 4 KiB page, and every later pass over
// it misses the TLB far less (on a virtual machine filling 20 MB and writing
// it out go from ~100 ms to ~20 ms). Only whole aligned 2 MiB runs inside the
// buffer qualify; buffers under 4 MiB are left alone. A hint: nothing changes when
// the system says no.
void preferHugePages(void* data, qint64 size);

// Memory for one large array, mapped on its own. From 1 MiB on, its start is
// on a 2 MiB boundary and its size rounded to the nearest 2 MiB is asked to
// be huge pages (a shorter tail stays in small pages); a smaller block is
// small pages alone. Untouched parts cost nothing; the mapping goes when the
// block does. Throws std::bad_alloc when there is no room.
class HugeBlock {
public:
    HugeBlock() = default;
    explicit HugeBlock(size_t bytes);
    ~HugeBlock();
    HugeBlock(HugeBlock&& other) noexcept { *this = std::move(other); }
    HugeBlock& operator=(HugeBlock&& other) noexcept;
    HugeBlock(const HugeBlock&) = delete;
    HugeBlock& operator=(const HugeBlock&) = delete;
    char* data() const { return start; }
    size_t size() const { return bytes; }

private:
    void* mapping = nullptr;
    size_t mapped = 0;
    char* start = nullptr;
    size_t bytes = 0;
};

// A whole file read into a HugeBlock, for texts that are scanned many times
// over; `bytes` views the block. Errors as readWholeFile's.
struct HugeFile {
    HugeBlock block;
    QByteArray bytes;
};
HugeFile readWholeFileHuge(const QString& path, qint64 limit = std::numeric_limits<qint64>::max());

// A new file being written by the streaming forms of writeNewFile and
// writeNewCopy: bytes are appended in order; bytes already written may be
// overwritten in place (a header whose sizes are known only at the end) and
// the end may be cut back. Each call raises the file's write error.
class NewFile {
public:
    virtual ~NewFile() = default;
    virtual void append(const char* data, qint64 size) = 0;
    virtual void overwrite(qint64 offset, const char* data, qint64 size) = 0;
    virtual void truncate(qint64 size) = 0;
    virtual qint64 size() const = 0;
};

// Writes a new file at `path` whose bytes `fill` writes as it makes them,
// with the guarantees of writeNewFile: staged under a temporary name beside
// it, flushed to the disk with its folder, never replacing a file, and
// removed when `fill` or the write raises. Nothing is held in memory.
void writeNewFile(const QString& path, const std::function<void(NewFile&)>& fill);

// Writes `bytes` as a new working file (in a TemporaryFolder, say): created
// exclusively, removed again when the write fails, not flushed to the disk.
void writeTemporaryFile(const QString& path, const QByteArray& bytes);

// Gives `temporary` (a file or folder in the same folder) the name `final`,
// failing rather than replacing anything that exists there.
void moveIntoPlace(const QString& temporary, const QString& final);

// Writes `bytes` as the new copy of the project `input` for `target`: at
// outputPath(input, target), or at the next free name when another process
// takes that one first. Complete or not at all, flushed to the disk before it
// takes its name. Stale staging files of this tool beside it (older than a
// day, left by a killed run) are removed. Returns the path written.
QString writeNewCopy(const QString& input, double target, Measure measure, const QByteArray& bytes);

// The same for a copy whose bytes `fill` writes as it makes them (see
// writeNewFile); the output name exists only once `fill` has returned.
// `whileFlushing`, when given, is called with the staged copy's path once
// `fill` has written it, while the copy goes to the disk on another thread;
// the copy takes its name when both are done. A failed flush removes the copy
// and raises; an error `whileFlushing` raises is raised again once the copy
// has its name.
QString writeNewCopy(const QString& input, double target, Measure measure, const std::function<void(NewFile&)>& fill,
                     const std::function<void(const QString& staged)>& whileFlushing = {});

// The same for a folder built under a staging name beside `input`
// (temporaryNameFor): it takes the next free output name. Its files must be
// flushed already; the folder itself is flushed here.
QString placeNewCopy(const QString& input, double target, Measure measure, const QString& staged);

// Flushes a file or folder to the disk; false when the system reports a failure.
bool flushToDisk(const QString& path);

// Removes staging names of this tool in `folder` older than `ageSeconds`.
void removeStaleStaging(const QString& folder, qint64 ageSeconds = 24 * 60 * 60);

// Removes a file or a whole folder, never following links; quiet about failures.
void removeItem(const QString& path);

// A hidden, unique name beside `final` for work in progress. It is short
// (".ztrimly-" and ten random characters), so any name the file system
// accepts as `final` can be staged.
QString temporaryNameFor(const QString& final);

// A new, empty folder "ztrimly-<uuid>" in the user's temporary folder,
// removed with everything in it when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder();   // raises the file system's error when it cannot be made
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const QString& path() const { return where; }

private:
    QString where;
};

// Test hook: the next writeNewFile (or new copy) fails after this many bytes (-1: never).
void failWritesAfterForTesting(qint64 bytes);

// Test hook: the bytes of new copies pass through this before they are
// written (a planted fault for the proof to find); an empty function: none.
// A folder copy (placeNewCopy) has each of its regular files passed through
// it just before the folder takes its name; a file it changes is written again.
void alterCopiesForTesting(std::function<QByteArray(QByteArray)> alter);

// Test hook: called with each output name just before a new copy takes it,
// so a test can take the name first (an empty function: none).
void beforePlacingForTesting(std::function<void(const QString&)> hook);

} // namespace trimly
