#include "Engine.h"
#include "Paths.h"
#include "TestKit.h"

#include <gtest/gtest.h>

using namespace trimly;

namespace {
QString errorOf(const QString& path)
{
    try {
        detectKind(path);
    } catch (const EngineError& e) {
        return e.errorDescription();
    }
    return QStringLiteral("(no error)");
}
} // namespace

TEST(DetectKind, ReadsTheExtensionBeforeTheDirectoryTest)
{
    testkit::Scratch s;
    struct Case { QString path; Kind kind; };
    const Case cases[] = {
        {s.file("Mix.SONG", "x"), Kind::studio},
        {s.file("a.rpp", "x"), Kind::reaper},
        {s.file("b.Als", "x"), Kind::ableton},
        {s.file("c.dawproject", "x"), Kind::dawproject},
        {s.folder("Old.rpp"), Kind::reaper},
        {s.folder("Stems"), Kind::folder},
        {s.folder("My.Stems") + "/", Kind::folder},
        {s.folder("Dots") + "//", Kind::folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(detectKind(c.path), c.kind);
    }
}

TEST(DetectKind, RefusesMissingUnsupportedAndClosedFormats)
{
    testkit::Scratch s;
    const QString closed = " project files are a closed format. Export your tracks as audio files into one folder and choose that folder.";
    struct Case { QString path; QString message; };
    const Case cases[] = {
        {s.path("missing.song"), "File not found."},
        {s.file("Kick.wav", "x"), "Unsupported file. See DAW GUIDE."},
        {s.file("README", "x"), "Unsupported file. See DAW GUIDE."},
        {s.folder("Song.logicx"), "Logic Pro" + closed},
        {s.folder("Song.logicx") + "/", "Logic Pro" + closed},
        {s.folder("Tune.band"), "GarageBand" + closed},
        {s.file("a.ptx", "x"), "Pro Tools" + closed},
        {s.file("a.PTF", "x"), "Pro Tools" + closed},
        {s.file("a.cpr", "x"), "Cubase" + closed},
        {s.file("a.npr", "x"), "Nuendo" + closed},
        {s.file("a.flp", "x"), "FL Studio" + closed},
        {s.file("a.bwproject", "x"), "Bitwig" + closed},
        {s.file("a.reason", "x"), "Reason" + closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(errorOf(c.path), c.message);
    }
}

