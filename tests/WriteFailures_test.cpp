// A disk that fills up during an apply, for every kind: the write
// fails after N bytes for N from nothing to one byte short of the whole
// file, at the edges of its headers and in its middle. Each time the apply
// raises a message about the write, nothing new is left beside the input
// (no copy, no hidden staging file or folder), the input keeps every byte,
// and a clean apply afterwards writes the same copy as before.
#include "Engine.h"
#include "files/NewFile.h"
#include "KindsKit.h"
#include "TestKit.h"
#include "ZipFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <sndfile.h>

#include <functional>
#include <set>

#include <gtest/gtest.h>

using namespace trimly;

namespace {

// Where the headers of a file written by the apply end: the write is made
// to fail a byte before, at and after each.
using Edges = std::function<std::vector<qint64>(const QByteArray&)>;

// An archive: its first local header, the start of its central directory
// and of its end record.
std::vector<qint64> zipEdges(const QByteArray& zip)
{
    std::vector<qint64> edges{30 + fixtures::le16(zip, 26) + fixtures::le16(zip, 28)};
    const qint64 end = zip.size() - 22;
    if (end > 0 && zip.mid(end, 4) == "PK\x05\x06")
        edges.insert(edges.end(), {qint64(fixtures::le32(zip, end + 16)), end});
    return edges;
}

// A text: its first line.
std::vector<qint64> lineEdges(const QByteArray& text)
{
    return {text.indexOf('\n') + 1};
}

// A gzip member: its fixed header.
std::vector<qint64> gzipEdges(const QByteArray&)
{
    return {10};
}

// A WAVE file: the start of its samples.
std::vector<qint64> waveEdges(const QByteArray& wave)
{
    return {wave.indexOf("data") + 8};
}

struct Sink {
    const char* what;
    std::function<QString(const testkit::Scratch&)> make;   // the project and its audio; its path
    QString hooked;   // the file the failing write makes, inside a folder copy ("": the copy itself)
    Edges edges;
    QString message;  // what every failing apply raises
};

// The byte counts a write is made to fail after, for a file of `size` bytes.
std::vector<qint64> failingCounts(qint64 size, const std::vector<qint64>& edges)
{
    std::set<qint64> counts{0, 1, 2, 3, 7, 64, 512, 4096, size / 2, size - 1};
    for (qint64 edge : edges)
        counts.insert({edge - 1, edge, edge + 1});
    std::vector<qint64> out;
    for (qint64 n : counts)
        if (n >= 0 && n < size)
            out.push_back(n);
    return out;
}

void removeCopy(const QString& path)
{
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace

TEST(WriteFailures, LeaveNothingBehindForEveryKind)
{
    const QString noSpace = ": No space left on device";
    const Sink sinks[] = {
        {"Studio One song", kinds::studioSong, {}, zipEdges, "Cannot write “Song - Trimly -12.song”" + noSpace},
        {"REAPER project",
         kinds::reaperProjectWithAudio,
         {}, lineEdges, "Cannot write “Mix - Trimly -12.rpp”" + noSpace},
        {"Live set", kinds::liveSet, {}, gzipEdges, "Cannot write “Set - Trimly -12.als”" + noSpace},
        {"DAWproject", kinds::dawproject, {}, zipEdges, "Cannot write “Session - Trimly -12.dawproject”" + noSpace},
        {"Ardour session", kinds::ardourSession, {}, lineEdges, "Cannot write “Song - Trimly -12.ardour”" + noSpace},
        // In a folder copy the hook reaches the files copied as they are and
        // the first fader list, the text one; gain copies go through
        // libsndfile, and the list in columns always follows the text one.
        // A FLAC stem is decoded during the analysis into the staging folder.
        {"audio folder, a file copied as it is",
         [](const testkit::Scratch& s) {
             kinds::stem(s, "Stems/Kick.wav", 0.5f);
             kinds::stem(s, "Stems/Pad.flac", 0.25f, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
             kinds::stem(s, "Stems/Room.wav", 0);   // silent: copied
             return s.path("Stems");
         },
         "Room.wav", waveEdges, "Cannot copy “Room.wav”" + noSpace},
        {"audio folder, the fader list",
         [](const testkit::Scratch& s) {
             kinds::stem(s, "Stems/Kick.wav", 0.5f);
             kinds::stem(s, "Stems/Pad.flac", 0.25f, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
             return s.path("Stems");
         },
         "Fader List.txt", lineEdges, "Cannot write “Fader List.txt”" + noSpace},
    };
    for (const Sink& sink : sinks) {
        SCOPED_TRACE(sink.what);
        testkit::Scratch s;
        const QString input = sink.make(s);
        const auto before = kinds::everything(s.path());

        // A clean apply first: what the copy holds, and how large the
        // file the hook reaches is.
        const auto [count, copy] = applyProject(input, -12);
        ASSERT_GT(count, 0);
        const auto clean = kinds::everything(copy);
        const QByteArray hooked = clean.value(sink.hooked);
        ASSERT_FALSE(hooked.isEmpty());
        removeCopy(copy);
        ASSERT_EQ(kinds::everything(s.path()), before);

        const std::vector<qint64> counts = failingCounts(hooked.size(), sink.edges(hooked));
        for (qint64 n : counts) {
            SCOPED_TRACE("failing after " + std::to_string(n) + " of " + std::to_string(hooked.size()) + " bytes");
            failWritesAfterForTesting(n);
            const QString error = testkit::errorOf([&] { applyProject(input, -12); });
            failWritesAfterForTesting(-1);
            EXPECT_EQ(error, sink.message);
            const auto after = kinds::everything(s.path());
            EXPECT_EQ(after.keys(), before.keys());   // hidden entries included
            EXPECT_TRUE(after == before) << "the input's bytes changed";
        }

        const auto again = applyProject(input, -12);
        EXPECT_EQ(again.first, count);
        EXPECT_EQ(again.second, copy);
        EXPECT_TRUE(kinds::everything(again.second) == clean) << "another copy than the first clean one";
    }
}
