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
        {s.file("d.Ardour", "x"), Kind::ardour},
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

TEST(DetectKind, KnowsAnArdourSessionOfAnotherNameByItsRootElement)
{
    testkit::Scratch s;
    struct Case { QByteArray text; bool session; };
    const Case cases[] = {
        {"<Session version=\"7003\">", true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved -->\n<Session\n version=\"3002\"/>", true},
        {"<?xml version=\"1.0\"?><!DOCTYPE Session [<!ENTITY a \"b>\">]>\r\n<Session>", true},
        {"<Sessions>", false},
        {"<Project><Session/></Project>", false},
        {"<!-- <Session> -->", false},
        {"<?xml version=\"1.0\"", false},
        {"text <Session>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString path = s.file("Song.ardour.bak", c.text);
        if (c.session)
            EXPECT_EQ(detectKind(path), Kind::ardour);
        else
            EXPECT_EQ(errorOf(path), "Unsupported file. See DAW GUIDE.");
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

