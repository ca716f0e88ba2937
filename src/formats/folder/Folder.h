// A folder of exported audio tracks: every file is taken to sit on a fader at
// 0 dB. The write makes a new folder of gain-adjusted copies and a fader list
// that says how far to move each fader after importing them.
#pragma once

#include "Context.h"
#include "Engine.h"

namespace trimly::folder {

// Analyses the audio files directly in `path` for the target peak and the
// highest fader value the user allows (both dB), in file-browser order. Raises
// when the folder cannot be listed or holds no audio file.
Plan folderPlan(const QString& path, double target, double folderMaxDb, const Context& context);

// Writes the new folder beside `path` and returns its path.
QString folderWrite(const QString& path, double target, const std::vector<Row>& rows, const Context& context);

// The names a file browser would show in this order: case-insensitive, digit
// runs by value, in the user's locale (English rules under C / POSIX); stable.
void sortLikeFileBrowser(QStringList& names);

// Whether a name counts as an audio file of a folder.
bool isAudioName(const QString& name);

} // namespace trimly::folder
