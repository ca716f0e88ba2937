// What the whole-file fuzz targets share: a scratch folder of the process,
// the run of one project through analysis and write with the promises both
// make, and the small files inputs are built from.
#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace fuzzkit {

// A folder of this process, removed at exit, holding "a.wav": a mono 32-bit
// float WAVE file of 100 frames with its peak at 0.5, which projects may name.
const QString& scratch();

// Writes `bytes` as the file `name` in scratch() and returns its path.
QString put(const QString& name, const QByteArray& bytes);

// Removes everything in scratch() that was not there at the start.
void clear();

// Analyses the project at `path` for -12 dB and writes its copy, then clears
// the scratch folder; an input of odd length with its volume automation
// followed. Traps when the project raises anything but EngineError,
// when a row breaks the gain rule's promises (an eligible row with a gain or
// fader that is not a positive finite number, or a new fader that is not old
// fader / gain), when the input's bytes changed, when a written copy is not a
// project of the same kind that reads again, and when a failed write leaves
// an output or staging name behind.
void planAndWrite(const QString& path);

// The bytes of a mono 32-bit float WAVE file of `frames` frames, silent but
// for `peak` at the middle frame.
QByteArray wave(float peak, int frames = 100);

// `data` cut at each NUL byte (XML text holds none).
std::vector<QByteArray> parts(const char* data, size_t size);

// A ZIP archive of these (name, contents) entries, each deflated; empty when
// they pass the format's limits.
QByteArray zipOf(const std::vector<std::pair<QString, QByteArray>>& entries);

} // namespace fuzzkit
