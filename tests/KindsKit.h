// Small projects of every kind, made in the tests with their audio, for the
// tests that go through the engine's entries alone (analyseProject,
// applyProject, applyAndVerify) whatever the kind. Each holds at least one
// track that a target of -12 dB adjusts. Also the helpers that read and
// change what those entries write: gzip texts, archive entries, folders.
#pragma once

#include "TestKit.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace kinds {

// A mono 1 kHz sine at `dbfs` peak, `seconds` long, at 48 kHz, as 32-bit
// float WAVE, at `name` in the scratch folder.
void sine(const testkit::Scratch& s, const QString& name, double dbfs, double seconds = 3);

// A mono 32-bit float WAVE stem of 4800 frames at 48 kHz (or another
// libsndfile format) whose peak is `peak` (linear); all zeros for 0.
void stem(const testkit::Scratch& s, const QString& name, float peak, int format = 0);

// "Song.song": the track "Bass" on channel "c" at gain 1, one event of a
// clip whose pool entry says it peaks at 0.5.
QString studioSong(const testkit::Scratch& s);

// "Mix.rpp": the track "Lead" at fader 1 with two items playing "a.wav" and,
// at half volume, "b.wav", and the track "Bus" at fader 0.5 that receives
// Lead before its fader. The audio is the caller's to make.
QString reaperProject(const testkit::Scratch& s);
// The same with its audio: "a.wav" a sine at -6 dBFS, "b.wav" at -3 dBFS.
QString reaperProjectWithAudio(const testkit::Scratch& s);

// "Set.als", gzip-compressed as Live saves it: the track "Vox" at fader 1
// with one clip at volume 1 playing "Samples/Vox.wav", made here peaking at 0.5.
QString liveSet(const testkit::Scratch& s);

// "Session.dawproject": the track "Lead" at a linear fader of 1 with one clip
// playing the embedded "audio/lead.wav", peaking at 0.5.
QString dawproject(const testkit::Scratch& s);

// "Song.ardour", an Ardour 8 session: the track "Vox" at fader 1 with one
// region playing "interchange/Song/audiofiles/Vox.wav" (the scratch folder
// is the session folder), made here peaking at 0.5.
QString ardourSession(const testkit::Scratch& s);

// One gzip member of `bytes`; and every member of a gzip file decompressed,
// bytes that are not gzip-compressed passed through as they are (as Live
// reads a set saved uncompressed), none when the stream is broken.
QByteArray gzip(const QByteArray& bytes);
std::optional<QByteArray> gunzip(const QByteArray& bytes);

// An archive's bytes with the contents of the entry `name` passed through
// `edit`: every entry deflated again, in the same order.
QByteArray editEntry(const QByteArray& zip, const QString& name, const std::function<QByteArray(QByteArray)>& edit);

// Every entry under a folder, hidden ones included, by relative path: a
// file's bytes, "<folder>" for a folder. For a file, its bytes under "".
QMap<QString, QByteArray> everything(const QString& path);

} // namespace kinds
