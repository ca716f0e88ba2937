// Placing finished work under its final name: a staged file or folder takes
// its name only when nothing exists there, and a new copy of a project takes
// the next free output name beside it. Failures raise EngineError with the
// system's reason.
#pragma once

#include "Context.h"
#include "Engine.h"
#include "files/NewFile.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace trimly {

// Gives `temporary` (a file or folder in the same folder) the name `final`,
// failing rather than replacing anything that exists there.
void moveIntoPlace(const QString& temporary, const QString& final);

// A new copy of a project: the project `input` beside which it goes, the
// target and measure its name carries (outputPath), and the proof it must
// pass before it takes that name.
struct NewCopy {
    QString input;
    double target = 0;
    Measure measure = Measure::peak;
    // When set, `proof->check` is given the complete copy under its staging
    // name; the copy takes its name once the check is done, whatever it found.
    std::shared_ptr<const CopyProof> proof;
};

// Writes `bytes` as the new copy: at its output name, or at the next free
// name when another process takes that one first. Complete or not at all,
// flushed to the disk before it takes its name. Stale staging files of this
// tool beside it (older than a day, left by a killed run) are removed.
// Returns the path written.
QString writeNewCopy(const NewCopy& copy, const QByteArray& bytes);

// The same for a copy whose bytes `fill` writes as it makes them (see
// writeNewFile); the output name exists only once `fill` has returned. The
// proof reads the copy while it goes to the disk on another thread. A failed
// flush removes the copy and raises; an error the proof raises is raised
// again once the copy has its name.
QString writeNewCopy(const NewCopy& copy, const std::function<void(NewFile&)>& fill);

// The same for a folder built under a staging name beside the project
// (temporaryNameFor): it is proven once flushed, then takes the next free
// output name. Its files must be flushed already; the folder itself is
// flushed here.
QString placeNewCopy(const NewCopy& copy, const QString& staged);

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
