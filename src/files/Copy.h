// Copying a file to a new path. Failures raise EngineError with the system's
// reason.
#pragma once

#include <QString>

namespace trimly {

// Copies a regular file (or the file a link points to) to a new path, flushed
// to the disk; nothing is left at the new path when it fails, and a file that
// exists there is never replaced. A folder, a pipe or a device is refused,
// never followed or read.
void copyFile(const QString& source, const QString& destination);

// Takes from `path` every permission that `source` (or the file a link points
// to) does not grant: a copy is never more readable or writable than what it
// copies. Quiet when either cannot be read.
void keepAsPrivateAs(const QString& path, const QString& source);

} // namespace trimly
