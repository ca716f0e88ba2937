// Placing finished work under its final name: a staged file or folder takes
// its name only when nothing exists there, and a new copy of a project takes
// the next free output name beside it. Failures raise EngineError with the
// system's reason.
#pragma once

#include "Engine.h"
#include "files/NewFile.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace trimly {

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

// Test hook: the bytes of new copies pass through this before they are
// written (a planted fault for the proof to find); an empty function: none.
// A folder copy (placeNewCopy) has each of its regular files passed through
// it just before the folder takes its name; a file it changes is written again.
void alterCopiesForTesting(std::function<QByteArray(QByteArray)> alter);

// Test hook: called with each output name just before a new copy takes it,
// so a test can take the name first (an empty function: none).
void beforePlacingForTesting(std::function<void(const QString&)> hook);

} // namespace trimly
