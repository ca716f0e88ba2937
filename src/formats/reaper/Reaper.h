// REAPER projects (.rpp): analysis of tracks, items, takes and sends, and the
// rewrite of item volumes, faders and pre-fader send levels in a new copy.
#pragma once

#include "Context.h"
#include "Engine.h"
#include "Kinds.h"
#include "formats/reaper/Tree.h"

#include <QHash>
#include <map>
#include <memory>
#include <span>

namespace trimly::reaper {

// REAPER's faders stop at +12 dB: the gain rule's fader maximum, linear.
constexpr double faderCeiling = 3.9810717055349722;

// A track volume envelope stops lower: at +6 dB, REAPER's volume envelope
// range unless a user widens it (a preference, not kept in the project).
// Its points are amplitudes whatever its VOLTYPE: the fader-shaped scaling
// mode (VOLTYPE 1) shapes the segments between them, not the stored values.
constexpr double envelopeCeiling = 1.9952623149688795;

// The largest project text read (256 MiB; REAPER's own projects stay far
// below). The text is held whole beside its tree, the tracks' readings and
// their rows, and all of it stays under a gigabyte; a larger text is refused
// with tooLargeMessage() before it is read.
constexpr qint64 projectLimit = qint64(256) << 20;

// What the write needs for one adjusted track.
struct Edit {
    struct Item {
        qint64 head;                  // the item's <ITEM line
        std::optional<qint64> line;   // the item's own VOLPAN line
        double vol = 1;               // item volume read from it
    };
    std::span<const Item> items;      // every ITEM of the track, muted ones too (the plan keeps them)
    std::optional<qint64> faderLine;  // the track's own VOLPAN line
    qint64 head = -1;                 // the track's <TRACK line
    // The PT lines of the track volume envelope (VOLENV2) when it follows
    // the fader, with their values: each moves as the fader does.
    struct Point {
        qint64 line;
        double value;
    };
    std::vector<Point> points;
};

// Sends that are not post-fader, by source track number: (AUXRECV line, volume).
using PreSends = std::map<qint64, std::vector<std::pair<qint64, double>>>;

// Where the track readers keep what they read of every item and take.
class Room;

// The project as read: its bytes, lines and block tree (lines are named by
// the offset where they start), and what the write edits.
struct Project {
    QString path;
    Lines lines;
    Tree tree;
    QHash<QString, Edit> edits;      // by row uid, for every adjusted track
    PreSends preSends;
    std::shared_ptr<Room> room;      // holds the edits' items
    // The tree is built over these very lines: moving them keeps their bytes where they are.
    Project(QString path, Lines lines, Tree tree) : path(std::move(path)), lines(std::move(lines)), tree(std::move(tree)) {}
    const RNode& block() const { return *tree->kids().front(); }   // the REAPER_PROJECT block
};

// Reads the project and plans every track that plays audio, for the target
// in dB. Raises when the file is not a readable REAPER project, and
// tooLargeMessage() past projectLimit bytes or blockLimit blocks.
Plan plan(const Request& request);

// Writes the adjusted copy beside the project and returns its path: the
// project's bytes with the edited lines spliced in, in one pass. Raises
// tooLargeMessage(), writing nothing, when the copy would pass projectLimit.
QString write(const Project& project, const std::vector<Row>& rows, const Request& request);

// A strict decimal integer: optional sign, digits only, within 64 bits.
std::optional<qint64> parseInteger(QByteArrayView text);

} // namespace trimly::reaper
