// Studio One / Fender Studio Pro songs (.song): a ZIP archive of XML documents.
// The analysis takes each audio track's peak from the clip peaks the song
// stores (no audio is decoded); the rewrite scales the events' volume-curve
// levels in Song/song.xml and sets the channels' faders in
// Devices/audiomixer.xml, in a new copy of the archive. The documents are
// searched as text and edited in place of the values only, so every other byte
// stays as Studio One wrote it.
#pragma once

#include "Context.h"
#include "Engine.h"
#include "Kinds.h"
#include "archive/Zip.h"
#include "text/Patterns.h"

#include <QHash>
#include <QSet>

namespace trimly::studio {

// Studio One's faders stop at +10 dB: the gain rule's fader maximum, linear (√10).
constexpr double faderCeiling = 3.1622776601683795;

// The three documents of a song.
inline const QString songEntry = QStringLiteral("Song/song.xml");
inline const QString mixerEntry = QStringLiteral("Devices/audiomixer.xml");
inline const QString poolEntry = QStringLiteral("Song/mediapool.xml");

// The most the three documents may declare together, inflated, in bytes
// (128 MiB). They are held as UTF-16 text and the write makes edited copies
// of two of them, so a larger song is refused before anything is inflated:
// a small archive cannot make gigabytes of text. The write holds the copy
// it makes to the same limit, so that the copy reads back.
constexpr qint64 documentsLimit = qint64(128) << 20;

// The format's fixed patterns, compiled once per process on first use.
struct Patterns {
    Pattern track;         // a whole MediaTrack element in the song text
    Pattern event;         // a whole AudioEvent element, empty or with content
    Pattern volumeCurve;   // the volume-curve Attributes tag of an event
    Pattern channel;       // an AudioTrackChannel start tag in the mixer text
    Pattern uniqueID;      // a channel's id (group 1)
    Pattern channelID;     // a track's channel id (group 1)
    Pattern clip;          // an AudioClip start tag in the media-pool text
    Pattern region;        // a whole AutomationRegion element
    Pattern startTag;      // the start tag at the beginning of an element's text
};
const Patterns& patterns();

// Where one adjusted track is written: its events in the song text and its
// channel's start tag in the mixer text.
struct Edit {
    std::vector<Range> events;
    Range channel;
};

// The song as read: what the write edits and copies.
struct Project {
    QString path;
    Zip zip;
    QString song;    // Song/song.xml as decoded
    QString mixer;   // Devices/audiomixer.xml as decoded
    QHash<QString, Edit> edits;   // by row uid, for every adjusted track
};

// The envelope entries that hold automation (their data does not end with
// "events[]}"), kept for the look-ups of hasVolumeAutomation.
struct Envelopes {
    QSet<QString> names;      // names without a double quote: looked up after each url="media:///
    QStringList quoted;       // names with one, searched for as they stand
    void add(const QString& name);
};

// Reads the song and plans every audio track for the target in dB.
// Raises the archive's errors when the song or one of its three documents
// cannot be read, and tooLargeMessage() when the documents declare more than
// documentsLimit; a track that cannot be adjusted keeps a row with its reason.
Plan plan(const Request& request);

// Writes the adjusted copy beside the song and returns its path: the
// archive streamed to its file, every entry but the two edited documents
// copied as it is stored. Raises tooLargeMessage(), before anything is
// written, when the edited documents and the media pool have grown past
// documentsLimit together.
QString write(const Project& project, const std::vector<Row>& rows, const Request& request);

// Channel id -> range of that channel's start tag in the mixer text. The id is
// the first uniqueID UID after the start tag; a later channel with the same id
// wins.
QHash<QString, Range> mixerChannels(const QString& mixer);

// The event's volume-curve level, linear: 1 without a curve, a level or a number.
double eventLevel(const QString& event);

// Whether any region text targets the channel's volume
// ("AudioTrackChannel/volume") and names an envelope that holds automation
// (url="media:///<name>").
bool hasVolumeAutomation(const QStringList& regions, const Envelopes& envelopes);

// The event with its volume-curve level multiplied by `factor`; an event
// without a curve gets one as its last child.
QString scaleEventLevel(const QString& event, double factor);

} // namespace trimly::studio
