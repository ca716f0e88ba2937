#include "app/Model.h"
#include "AppKit.h"

#include "AudioFixtures.h"
#include "files/NewFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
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
    EXPECT_EQ(m.error, "Kick.wav: Unsupported file. See DAW GUIDE.");   // named: a drop shows no name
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
    // A disk that fills during the write.
    failWritesAfterForTesting(0);
    m.apply();
    ASSERT_TRUE(settle(m));
    failWritesAfterForTesting(-1);
    ASSERT_TRUE(m.error);
    EXPECT_TRUE(m.error->startsWith("Cannot ") && m.error->endsWith("No space left on device")) << m.error->toStdString();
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

namespace {

// The names in `folder` other than the ones given: what a job left behind.
QStringList leftIn(const QString& folder, const QStringList& known)
{
    QStringList left;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!known.contains(name))
            left << name;
    return left;
}

} // namespace

TEST(ModelJobs, ReportTheirProgressAndStopOnCancelLeavingNothing)
{
    testkit::Scratch s;
    const QString stems = appkit::manyStems(s, "Stems", 12, 4);
    Model m;
    std::vector<Progress> seen;
    QObject::connect(&m, &Model::progressed, [&] {
        seen.push_back(*m.progress);
        EXPECT_TRUE(m.busy);
    });
    m.load(stems);
    ASSERT_TRUE(settle(m));
    ASSERT_EQ(m.rows.size(), 12u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().stage, Progress::Stage::reading);
    EXPECT_EQ(seen.back().total, 12);
    EXPECT_EQ(seen.back().done, 12);
    EXPECT_FALSE(m.progress);   // gone with the job

    // A stopped apply: no new folder, no staging, the rows kept. (Stops in
    // the middle of a write are the engine's tests.)
    m.apply();
    m.cancel();
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.error, "Cancelled.");
    EXPECT_TRUE(m.stopped);
    EXPECT_FALSE(m.output);
    EXPECT_EQ(m.rows.size(), 12u);
    EXPECT_EQ(leftIn(s.path(), {"Stems"}), QStringList());

    // The next apply runs whole, proves its copy, and says so.
    m.apply();
    EXPECT_TRUE(m.applying);
    ASSERT_TRUE(settle(m));
    EXPECT_FALSE(m.error);
    EXPECT_FALSE(m.stopped);
    EXPECT_EQ(m.output, s.path("Stems - Trimly -12"));
    EXPECT_TRUE(m.verified);
    EXPECT_EQ(m.count, 12);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Progress& p) { return p.stage == Progress::Stage::checking; }));

    // A stop during an analysis empties the table.
    m.load(appkit::manyStems(s, "More", 12, 4));
    m.cancel();
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.error, "Cancelled.");
    EXPECT_TRUE(m.rows.empty());
    m.cancel();   // no job: nothing happens
    EXPECT_FALSE(m.busy);
}

TEST(ModelJobs, ChangesOfTargetMeasureAndFaderMaximumReuseTheMeasuredLevels)
{
    testkit::Scratch s;
    Model m;
    m.load(appkit::stemsFolder(s));
    ASSERT_TRUE(settle(m));
    ASSERT_EQ(m.rows.size(), 3u);
    ASSERT_NEAR(m.rows[2].peak, -20, 0.01);   // Snare

    // The snare made louder in place, its size and time kept: a change of
    // target reads the remembered level, not the file.
    const QString snare = s.path("Stems/Snare.wav");
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(snare).constData(), &before), 0);
    std::vector<float> louder(4800, 0.5f / 3);
    louder[10] = 0.5f;
    fixtures::writeSndfile(snare, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, louder);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(snare).constData(), times, 0), 0);
    m.setTarget(-6);
    ASSERT_TRUE(settle(m));
    EXPECT_NEAR(m.rows[2].peak, -20, 0.01);
    EXPECT_NEAR(decibels(m.rows[2].k), 14, 1e-3);
    m.setFolderMax(12);
    ASSERT_TRUE(settle(m));
    EXPECT_NEAR(m.rows[2].peak, -20, 0.01);

    // Loudness is measured afresh, and the target keeps its place: -6 dB,
    // the third, becomes -18 LUFS.
    m.setMeasure(Measure::loudness);
    EXPECT_EQ(m.target, -18);
    ASSERT_TRUE(settle(m));
    ASSERT_EQ(m.rows.size(), 3u);
    EXPECT_EQ(m.rows[0].name, "Kick");
    m.setMeasure(Measure::peak);
    EXPECT_EQ(m.target, -6);
    ASSERT_TRUE(settle(m));

    // Opening the folder again after it changed reads it again.
    m.load(appkit::stemsFolder(s, "Other"));
    ASSERT_TRUE(settle(m));
    m.load(s.path("Stems"));
    ASSERT_TRUE(settle(m));
    EXPECT_NEAR(m.rows[2].peak, 20 * std::log10(0.5), 0.01);
}

TEST(Model, FollowsVolumeAutomationOnceSwitchedToAndKeepsTheChoice)
{
    testkit::Scratch s;
    std::vector<float> x(4800, 0.0f);
    x[100] = 0.5f;
    fixtures::writeSndfile(s.path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x);
    const QString path = s.file("Mix.rpp", "<REAPER_PROJECT 0.1\n  <TRACK\n    NAME Lead\n    VOLPAN 0.5 0 -1 -1 1\n"
                                           "    <VOLENV2\n      ACT 1 -1\n      PT 0 0.5 0\n      PT 2 0.25 0\n    >\n"
                                           "    <ITEM\n      LENGTH 3\n      <SOURCE WAVE\n        FILE \"a.wav\"\n      >\n    >\n  >\n>\n");
    Model m;
    EXPECT_EQ(m.automation, Automation::skip);
    m.load(path);
    ASSERT_TRUE(settle(m));
    ASSERT_EQ(m.rows.size(), 1u);
    EXPECT_EQ(m.rows[0].skip, volumeAutomationMessage());

    // The switch analyses again; the choice stays for the next project too.
    m.setAutomation(Automation::follow);
    EXPECT_TRUE(m.busy);
    m.setAutomation(Automation::skip);   // dropped while busy
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.automation, Automation::follow);
    ASSERT_EQ(m.rows.size(), 1u);
    EXPECT_FALSE(m.rows[0].skip);
    EXPECT_TRUE(m.rows[0].followed);
    m.apply();
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.count, 1);
    EXPECT_TRUE(m.verified);
    ASSERT_TRUE(m.output);
    EXPECT_TRUE(testkit::readAll(*m.output).contains("      PT 2 0.49763396319187 0\n"));
    m.load(path);
    ASSERT_TRUE(settle(m));
    EXPECT_TRUE(m.rows.at(0).followed);
}
