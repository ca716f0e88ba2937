// DAWproject files made in the tests: embedded audio, project.xml pieces and
// the checks the handler's tests and the corpus test share.
#pragma once

#include "TestKit.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace dawkit {

// A mono 32-bit float WAVE file of 1000 frames at 1000 Hz: `level`
// everywhere but `peak` at frame 500.
QByteArray wav(float peak, float level = 0.01f);

// A .dawproject archive at `name` in the scratch folder: metadata.xml,
// project.xml, then `files` (archive name, bytes), each deflated.
using Files = std::vector<std::pair<QByteArray, QByteArray>>;
QString archive(const testkit::Scratch& s, const QString& name, const QString& xml, const Files& files = {});

// project.xml with `structure` inside <Structure> and `lanes` inside the arrangement's <Lanes>.
QString project(const QString& structure, const QString& lanes);

// <Track id name><Channel id="c-<id>">channel</Channel></Track>
QString track(const QString& id, const QString& name, const QString& channel);

// A linear fader or send level with the given further attributes.
QString volume(const QString& attributes);

// <Lanes track=...><Clips>clips</Clips></Lanes>, and one audio clip playing an archive name.
QString lanes(const QString& track, const QString& clips);
QString clip(const QString& path, const QString& fileAttributes = {});

// The entries of an archive file, in order, with their uncompressed contents.
std::vector<std::pair<QString, QByteArray>> entries(const QString& path);

// The peak, channel count and libsndfile format of WAVE bytes.
struct Sound {
    float peak = 0;
    int frames = 0;
    int format = 0;
};
Sound sound(const QByteArray& bytes);

// Fails the test unless `after` equals `before` outside the attribute values
// (same elements, same attributes, every byte between values the same).
// Returns how many values differ.
int differingValues(const QByteArray& before, const QByteArray& after);

} // namespace dawkit
