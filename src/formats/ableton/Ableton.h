// Ableton Live sets (.als): analysis of audio tracks and their clips in the
// decompressed set text, and the rewrite of clip gains and mixer volumes into
// a new compressed set. The XML is never parsed into a tree: values are found
// with patterns and replaced by their ranges, so every other byte stays.
#pragma once

#include "Context.h"
#include "Engine.h"
#include "Kinds.h"
#include "archive/Gzip.h"

#include <QHash>

#include <memory>
#include <vector>

namespace trimly::ableton {

// Live's mixer volumes and clip gains are linear factors.
constexpr double faderCeiling = 1.99526238;       // +6 dB, the fader's top
constexpr double faderFloor = 0.0003162277571;    // -70 dB, the fader's bottom
constexpr double faderDownAt = 0.0003163;         // a fader at or below this is fully down
constexpr double pointFloor = 0.00031631;         // the lowest a followed point may move to: still above fully down
constexpr double clipGainTop = 15.8;              // about +24 dB, the highest clip gain
constexpr double sendAudibleAbove = 0.0004;       // about -68 dB: a send above it is turned up

// The set as read: its path and whole decompressed text, in which every range
// below counts UTF-16 code units; and where the write finds an adjusted
// track's values, by row uid: the mixer volume's Manual value (and in Live 9
// sets the event that repeats it), and the
// SampleVolume value of every clip that has one (disabled clips too), in clip
// order.
struct Project {
    QString path;
    QString text;
    QHash<QString, std::vector<Range>> faders;
    QHash<QString, std::vector<Range>> clips;
    // The values of the events of a followed track's volume automation (its
    // envelope, or in Live 9 the events inside the volume): each moves as the
    // fader does, one fully down staying there.
    QHash<QString, std::vector<Range>> points;
    QHash<QString, std::vector<double>> proofPoints;   // their values as read, 0 for fully down
};

// Reads the set and plans every audio track that holds audio clips, for the
// target in dB. Raises only when the file is not a readable Live set.
Plan plan(const Request& request);

// Writes the adjusted copy beside the set and returns its path.
QString write(const Project& project, const std::vector<Row>& rows, const Request& request);

} // namespace trimly::ableton
