// A folder of exported audio tracks: every file is taken to sit on a fader at
// 0 dB. The write makes a new folder of gain-adjusted copies and a fader list
// that says how far to move each fader after importing them.
#pragma once

#include "Context.h"
#include "Engine.h"
#include "Kinds.h"

#include <QHash>

#include <memory>
#include <mutex>
#include <optional>

namespace trimly::folder {

// The new folder of an apply, made when its analysis starts: sources that
// are costly to decode (FLAC, MP3, AAC) are decoded once, into float copies
// that wait in it for the write. A copy whose gain is known as soon as it is
// measured (the sample peak decides it alone) is scaled in place and flushed
// to the disk right away, while other files are still decoding; the write
// scales the others. Removed with everything in it unless the write gives it
// its name.
class Staging {
public:
    Staging(const QString& input, double target, Measure measure);
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    const QString& folder() const { return where; }
    // Where the float copy of the source `name` goes (it exists once made).
    QString decoded(const QString& name);
    void placed() { keep = true; }

    // The copy of `name` was scaled by `k` where it lies (safe from any thread).
    void scaled(const QString& name, double k);
    // The gain the copy of `name` was scaled by, if it was.
    std::optional<double> scaledBy(const QString& name) const;

private:
    QString where;
    QHash<QString, int> numbers;
    mutable std::mutex lock;
    QHash<QString, double> gains;
    bool keep = false;
};

// Whether decoding a source of this name costs enough to decode it only once.
bool isCostlyToDecode(const QString& name);

// The folder as read: its audio files in file-browser order, and, for an
// apply, the new folder its analysis prepared.
struct Project {
    QString path;
    QStringList names;
    std::shared_ptr<Staging> staging;
};

// Analyses the audio files directly in the folder for the target and the
// highest fader value the user allows (both dB), in file-browser order. Raises
// when the folder cannot be listed or holds no audio file.
Plan plan(const Request& request);

// Writes the new folder beside the folder and returns its path.
QString write(const Project& project, const std::vector<Row>& rows, const Request& request);

// The names a file browser would show in this order: case-insensitive, digit
// runs by value, in the user's locale (English rules under C / POSIX); stable.
void sortLikeFileBrowser(QStringList& names);

// The names the rows' files get in the new folder, in row order.
std::vector<QString> copyNames(const std::vector<Row>& rows);

// Whether the write carries the row's file into the new folder. A file the
// plan left untouched that is no regular file it can open (a pipe, a folder
// with an audio name, a dangling link, one it may not read) is left out, and
// the fader lists say so.
bool carried(const QString& folder, const Row& row);

// The fader move (dB) the new folder's CSV list gives for row `row`.
std::optional<double> listedFader(const QString& folder, size_t row);

// Whether a name counts as an audio file of a folder.
bool isAudioName(const QString& name);

} // namespace trimly::folder
