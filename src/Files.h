// File-system steps of the engine. Every output is new: nothing here replaces
// an existing file or folder. Failures raise EngineError with the system's
// reason.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace trimly {

// The names in a folder, hidden ones included, without "." and "..".
QStringList listDirectory(const QString& path);

// Creates one folder; its parent must exist and the name must be free. A
// failure names `shownAs` when given (the final name of a staged folder).
void makeDirectory(const QString& path, const QString& shownAs = {});

// Copies a file, or a folder with everything in it, to a new path.
void copyItem(const QString& source, const QString& destination);

// Writes `bytes` as a new file at `path`, complete or not at all: the bytes go
// to a temporary file in the same folder, which then takes the final name only
// if nothing exists there. A failed write leaves nothing behind.
void writeNewFile(const QString& path, const QByteArray& bytes);

// Gives `temporary` (a file or folder in the same folder) the name `final`,
// failing rather than replacing anything that exists there.
void moveIntoPlace(const QString& temporary, const QString& final);

// Removes a file or a whole folder; quiet about failures.
void removeItem(const QString& path);

// A hidden, unique name beside `final` for work in progress.
QString temporaryNameFor(const QString& final);

// Test hook: the next writeNewFile fails after this many bytes (-1: never).
void failWritesAfterForTesting(qint64 bytes);

} // namespace trimly
