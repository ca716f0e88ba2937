// Ardour sessions made in the tests, written as the session version asks:
// 3002 (Ardour 3 to 5: a route names its playlist in a Diskstream, spans
// count samples, a send keeps its level in an amp inside it), 6000 (Ardour
// 6: routes name their playlist by id, sources may carry a gain) and 7003
// (Ardour 7 and 8: spans in superclocks, a send's level is the control named
// "gaincontrol"). The session runs at 48 kHz.
#pragma once

#include "TestKit.h"

#include <QString>
#include <QStringList>

namespace ardourkit {

constexpr int rate = 48000;

class Writer {
public:
    explicit Writer(int version) : version(version) {}

    // <Source>: a mono audio file of the session; `gain` as written ("": none).
    QString source(const QString& id, const QString& name, const QString& gain = {}) const;

    // <Region> playing [start, start + length) seconds of its sources.
    QString region(const QString& id, const QStringList& sources, double start, double length,
                   const QString& scale = QStringLiteral("1"), const QString& attributes = {}) const;

    QString playlist(const QString& id, const QString& name, const QString& regions,
                     const QString& type = QStringLiteral("audio")) const;

    // An audio track playing the playlist (its id, and its name for 3002)
    // at `fader`, with `pre` before its amp and `post` after it; its gain
    // automation in `state`.
    QString track(const QString& id, const QString& name, const QString& playlistId, const QString& playlistName,
                  const QString& fader, const QString& pre = {}, const QString& state = QStringLiteral("Off"),
                  const QString& routeAttributes = {}, const QString& post = {}) const;

    // A send of `type` ("intsend" or "send") and `role` at `level`, its level automation in `state`.
    QString send(const QString& id, const QString& level, const QString& state = QStringLiteral("Off"),
                 const QString& type = QStringLiteral("intsend"), const QString& role = QStringLiteral("Aux")) const;

    QString bus(const QString& id, const QString& name) const;
    QString midiTrack(const QString& id, const QString& name, const QString& playlistId, const QString& playlistName) const;

    // The whole session; `config` goes into <Config> (Option elements).
    QByteArray session(const QString& sources, const QString& playlists, const QString& routes,
                       const QString& config = {}) const;

    int version;
};

// A mono 32-bit float WAVE file at 48 kHz: `seconds` of a 1 kHz sine peaking
// at `peak`, then `loudSeconds` more peaking at `loudPeak`.
void tone(const QString& path, double seconds, float peak, double loudSeconds = 0, float loudPeak = 0);

// "<folder>/<name>.ardour" in the scratch, and its sound folder
// "<folder>/interchange/<folder>/audiofiles".
QString sessionPath(const testkit::Scratch& s, const QString& folder, const QString& name);
QString soundFolder(const testkit::Scratch& s, const QString& folder);

} // namespace ardourkit
