// How the file-system steps fail: an EngineError naming the file (the last
// component of its path, made readable) and the system's reason, in the
// user's language. Used inside files/ only.
#pragma once

#include <QString>

namespace trimly {

// The system's text for an errno value.
QString reasonOf(int error);

// The reason a folder, a pipe or a device is refused where a file is read.
QString notRegular();

// Raises the message `en` or `tr` (UTF-8, "%1" the file's name, "%2" the
// reason) for the file at `path`.
[[noreturn]] void raiseFileError(const char* en, const char* tr, const QString& path, const QString& why);
[[noreturn]] void raiseFileError(const char* en, const char* tr, const QString& path, int error);

// "Cannot write “<name>”: <reason>": a new file, copy or folder that cannot be
// written or cannot take its name.
[[noreturn]] void cannotWrite(const QString& path, int error);

// "Cannot create the folder “<name>”: <reason>".
[[noreturn]] void cannotCreateFolder(const QString& path, int error);

} // namespace trimly
