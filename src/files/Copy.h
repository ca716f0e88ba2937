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

} // namespace trimly
