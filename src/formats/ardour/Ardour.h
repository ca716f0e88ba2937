// Ardour sessions (.ardour, Ardour 3 to 8): the XML file of a session folder
// whose audio lies in interchange/<folder>/audiofiles. The analysis measures
// what each audio track's playlist plays (its regions' spans of their sources,
// at each source's gain and the region's scale-amplitude); the rewrite
// multiplies the scale-amplitude of every region of an adjusted track, moves
// its fader (the amp processor's gain control) the other way and its
// pre-fader sends with the clip gain, and keeps every other byte.
// https://github.com/Ardour/ardour (libs/ardour, libs/temporal)
#pragma once

#include "Context.h"
#include "Engine.h"
#include "Kinds.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace trimly::ardour {

// Ardour's fader and send maximum when the session sets no "max-gain": +6.02 dB.
constexpr double defaultMaxGain = 2;

// Superclock ticks a second where the tempo map states none (Ardour 7 on).
constexpr double defaultSuperclockRate = 282240000;

// The largest session text read, and the most its element tree may take,
// estimated from its text before it is parsed: a small file of many tiny
// elements or attributes would otherwise make a tree many times its size.
constexpr qint64 sessionLimit = qint64(256) << 20;
constexpr qint64 treeLimit = qint64(256) << 20;

// A number of the session text that the write may change: the text of an
// attribute's value (between its quotes), and the value read there. For an
// attribute the element lacks (a region without scale-amplitude), `begin`
// and `end` both mark where it is added, and `value` is its default.
struct Value {
    qint64 begin = 0;
    qint64 end = 0;
    double value = 1;
    bool missing = false;
};

// What the write changes for one track the plan may adjust.
struct Edit {
    std::vector<Value> regions;   // every region's scale-amplitude, muted regions too
    Value fader;                  // the amp processor's gain control
    std::vector<Value> sends;     // the levels of its pre-fader sends
    // The values of the amp's gain automation events, when the automation
    // follows the fader: linear gains as the fader's, each moving with it.
    std::vector<Value> points;
};

// The session as read: its bytes, the fader maximum it sets and, by row uid,
// what the write changes.
struct Project {
    QString path;
    QByteArray bytes;
    double maxGain = defaultMaxGain;
    QHash<QString, Edit> edits;
};

// Reads the session and plans every audio track, for the target in dB.
// Raises when the file is not a readable Ardour session of version 3 or
// later, and tooLargeMessage() when its tree would pass treeLimit.
Plan plan(const Request& request);

// Writes the adjusted copy beside the session and returns its path: the
// session's bytes with the changed numbers spliced in, in one pass.
QString write(const Project& project, const std::vector<Row>& rows, const Request& request);

// Whether a file that starts with `head` is an Ardour session: XML whose root
// element is <Session> (a declaration, comments and white space may come first).
bool isSession(QByteArrayView head);

// A gain as Ardour writes it: the value as the 32-bit float Ardour keeps,
// printed with 17 significant digits ("0.15423546731472015", "1").
QByteArray gainText(double value);

// A time of a session in seconds: samples at `sampleRate` (Ardour 3 to 6, and
// plain numbers later), "a<superclocks>" (Ardour 7 on), the duration before
// "@" of a "<duration>@<position>" length. None for musical time ("b<ticks>")
// and for anything else that is no time.
std::optional<double> secondsOf(QByteArrayView text, double sampleRate, double superclockRate);

} // namespace trimly::ardour
