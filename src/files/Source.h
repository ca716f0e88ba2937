// Bytes read where they lie: a file, a range of one, or bytes in memory, read
// by position. Archive entries reach the audio decoders this way, so that a
// large entry is read as it is needed instead of held whole.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

namespace trimly {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // The number of bytes there are.
    virtual qint64 size() const = 0;

    // Copies up to `count` bytes from `offset` into `to`: the count copied,
    // fewer only at the end (0 at or past it), or -1 when the bytes cannot be
    // read (the file gave an error, or the bytes are damaged: a deflated
    // entry that does not inflate, say). A failure stays: failed() tells it
    // afterwards, so that a decoder that only sees a short read can still
    // tell a damaged source from its end.
    virtual qint64 read(qint64 offset, char* to, qint64 count) = 0;

    bool failed() const { return failure.load(std::memory_order_relaxed); }

protected:
    std::atomic<bool> failure{false};
};

// Bytes in memory, shared, not copied (a view made with
// QByteArray::fromRawData must outlive the source). Reads are thread-safe.
std::shared_ptr<ByteSource> bytesSource(const QByteArray& bytes);

// The regular file at `path` (or the one a link names), opened once and read
// by positioned reads; its size is the one it had when opened. Raises the
// file system's error as readWholeFile does ("Cannot read “name”: ..."),
// a folder, a pipe or a device included. Reads are thread-safe.
std::shared_ptr<ByteSource> fileSource(const QString& path);

// `count` bytes of `whole` from `offset` (which must lie inside it): reads
// beyond them end there. Thread-safe as `whole` is.
std::shared_ptr<ByteSource> rangeSource(std::shared_ptr<ByteSource> whole, qint64 offset, qint64 count);

// Reads exactly `count` bytes from `offset`; false when the source ends
// before or fails.
bool readExactly(ByteSource& source, qint64 offset, char* to, qint64 count);

} // namespace trimly
