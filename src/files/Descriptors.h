// Reads and writes on open file descriptors, shared by the parts of files/:
// short reads and writes retried, the write test hook counted. Used inside
// files/ only.
#pragma once

#include <QString>

namespace trimly {

// Opens a regular file for reading, or raises `en` / `tr` (see
// raiseFileError) with the system's reason, or notRegular() for a folder, a
// pipe or a device. Opening cannot block: a pipe is refused, never waited on.
int openRegular(const QString& path, const char* en, const char* tr);

// Reads up to `size` bytes, retrying short reads; the count read, or -1.
qint64 readAll(int fd, char* data, qint64 size);

// Writes all of `size` bytes, retrying short writes. `limit` is the test
// hook's count of bytes still allowed (-1: no limit); it goes down as they
// go, and a write past it fails with ENOSPC. False with errno set on failure.
bool writeAll(int fd, const char* data, qint64 size, qint64& limit);

// The same for one write that takes the test hook's limit for itself.
bool writeAll(int fd, const char* data, qint64 size);

// The bytes the next written file may hold before it fails, as
// failWritesAfterForTesting set them (-1: no limit); the hook is spent.
qint64 takeWriteLimit();

} // namespace trimly
