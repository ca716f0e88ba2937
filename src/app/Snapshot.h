// Snapshot mode's output: the PNG never lands on the project it shows, and is
// written complete or not at all.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace trimly {

// Why the image may not be written at `png` for `project`, or none when it
// may: the image path must not be the project itself, lie inside the folder
// being read, or replace a file that is not a PNG image.
std::optional<QString> snapshotRefusal(const QString& project, const QString& png);

// Writes `bytes` to a temporary file beside `png` and then gives it that name
// (replacing an earlier image there). False when anything failed; nothing
// partial is left behind.
bool writeImageFile(const QString& png, const QByteArray& bytes);

} // namespace trimly
