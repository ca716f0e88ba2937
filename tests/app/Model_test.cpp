#include "app/Model.h"
#include "AppKit.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace trimly;
using appkit::settle;

TEST(Model, StartsEmptyAndUsesATargetChosenBeforeAProject)
{
    Model m;
    EXPECT_FALSE(m.path);
    EXPECT_EQ(m.target, -12);
    EXPECT_EQ(m.folderMax, 6);
    EXPECT_EQ(m.filter, Filter::all);
    m.setTarget(-18);
    EXPECT_EQ(m.target, -18);
    EXPECT_FALSE(m.busy);   // nothing to analyse yet

    testkit::Scratch s;
    m.load(appkit::stemsFolder(s) + "/");
    EXPECT_TRUE(m.busy);
    EXPECT_TRUE(m.rows.empty());
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.path, s.path("Stems"));
    EXPECT_EQ(m.kindNow, Kind::folder);
    ASSERT_EQ(m.rows.size(), 3u);
    EXPECT_EQ(m.rows[1].name, "Room");
    EXPECT_NEAR(decibels(m.rows[2].k), -18 + 20, 1e-4);   // Snare at -20 dBFS to -18
}

TEST(Model, DropsRequestsWhileBusyAndRepeatsNothing)
{
    testkit::Scratch s;
    Model m;
    m.load(appkit::stemsFolder(s));
    ASSERT_TRUE(m.busy);
    m.setTarget(-6);
    m.setFolderMax(12);
    m.load(s.path("Stems"));
    EXPECT_EQ(m.target, -12);
    EXPECT_EQ(m.folderMax, 6);
    ASSERT_TRUE(settle(m));

    QSignalSpy spy(&m, &Model::changed);
    m.setTarget(-12);   // already chosen: no new analysis
    EXPECT_FALSE(m.busy);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(m.rows.size(), 3u);
}

TEST(Model, KeepsTheProjectWhenDetectionFailsAndResetsTheFilterOnlyOnLoad)
{
    testkit::Scratch s;
    Model m;
    m.load(appkit::stemsFolder(s));
    ASSERT_TRUE(settle(m));
    m.setFilter(Filter::skipped);
    m.setTarget(-6);
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.filter, Filter::skipped);

    m.load(s.file("Kick.wav", "x"));
    EXPECT_EQ(m.error, "Unsupported file. See DAW GUIDE.");
    EXPECT_EQ(m.path, s.path("Stems"));
    EXPECT_EQ(m.kindNow, Kind::folder);
    EXPECT_EQ(m.rows.size(), 3u);
    EXPECT_EQ(m.filter, Filter::skipped);

    m.load(s.path("Stems"));
    EXPECT_EQ(m.filter, Filter::all);
    EXPECT_FALSE(m.error);
    ASSERT_TRUE(settle(m));
}

TEST(Model, EmptiesTheTableOnAFailedAnalysisButNotOnAFailedApply)
{
    testkit::Scratch s;
    Model m;
    s.file("Empty/readme.txt", "x");
    m.load(s.path("Empty"));
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.error, "No audio files in this folder.");
    EXPECT_TRUE(m.rows.empty());

    m.load(appkit::stemsFolder(s));
    ASSERT_TRUE(settle(m));
    ASSERT_EQ(m.rows.size(), 3u);
    // The apply analyses again: Room.wav is now a folder, skipped by the
    // analysis, and its copy is refused.
    QFile::remove(s.path("Stems/Room.wav"));
    s.folder("Stems/Room.wav");
    m.apply();
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.error, "Cannot copy “Room.wav”: it is not a regular file");
    EXPECT_EQ(m.rows.size(), 3u);
    EXPECT_FALSE(m.output);
}

TEST(Model, ReportsTheCountThatTheApplyReturned)
{
    testkit::Scratch s;
    Model m;
    m.load(appkit::stemsFolder(s));
    ASSERT_TRUE(settle(m));
    m.rows.clear();   // what the table shows does not make the count
    m.apply();
    EXPECT_TRUE(m.busy);
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.count, 2);
    EXPECT_EQ(m.output, s.path("Stems - Trimly -12"));
    EXPECT_FALSE(m.error);
}

TEST(Filters, MatchByRowState)
{
    const Row ready = appkit::row("a", 0.5);
    const Row limited = appkit::row("b", 0.5, true);
    const Row skipped = appkit::row("c", 1, true, QString("why"));
    struct Case { Filter f; bool a, b, c; };
    const Case cases[] = {
        {Filter::all, true, true, true},
        {Filter::ready, true, false, false},
        {Filter::limit, false, true, true},
        {Filter::skipped, false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matches(c.f, ready), c.a);
        EXPECT_EQ(matches(c.f, limited), c.b);
        EXPECT_EQ(matches(c.f, skipped), c.c);
    }
}
