// The command line's machine-readable output, read back with a JSON parser,
// for a project of every kind.
#include "KindsKit.h"
#include "TestKit.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct KindCase {
    const char* kind;
    std::function<QString(const testkit::Scratch&)> make;
    const char* copy;   // the name of the copy an apply at -12 writes
};

QJsonObject parsed(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text.toStdString();
    return document.object();
}

} // namespace

TEST(JsonOutput, DescribesEveryTrackOfEveryKind)
{
    const KindCase cases[] = {
        {"studio-one", kinds::studioSong, "Song - Trimly -12.song"},
        {"reaper",
         [](const testkit::Scratch& s) {
             kinds::stem(s, "a.wav", 0.5f);
             kinds::stem(s, "b.wav", 0.25f);
             return kinds::reaperProject(s);
         },
         "Mix - Trimly -12.rpp"},
        {"ableton-live", kinds::liveSet, "Set - Trimly -12.als"},
        {"dawproject", kinds::dawproject, "Session - Trimly -12.dawproject"},
        {"ardour", kinds::ardourSession, "Song - Trimly -12.ardour"},
        {"folder",
         [](const testkit::Scratch& s) {
             kinds::stem(s, "Stems/Kick.wav", 0.5f);
             kinds::stem(s, "Stems/Room.wav", 0.0f);
             return s.path("Stems");
         },
         "Stems - Trimly -12"},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.kind);
        testkit::Scratch s;
        const QString path = c.make(s);
        for (const char* mode : {"--plan", "--apply"}) {
            SCOPED_TRACE(mode);
            const testkit::Run run = testkit::runTrimly({mode, "--format", "json", path, "-12"});
            EXPECT_EQ(run.status, 0) << run.err.toStdString();
            const QJsonObject project = parsed(run.out);
            EXPECT_EQ(project["input"].toString(), path);
            EXPECT_EQ(project["kind"].toString(), c.kind);
            EXPECT_EQ(project["measure"].toString(), "peak");
            EXPECT_EQ(project["target"].toDouble(), -12);
            EXPECT_EQ(project["output"].toString(), s.path(c.copy));
            const QJsonArray tracks = project["tracks"].toArray();
            ASSERT_FALSE(tracks.isEmpty());
            int adjusted = 0;
            for (const QJsonValue& v : tracks) {
                const QJsonObject t = v.toObject();
                EXPECT_FALSE(t["name"].toString().isEmpty());
                const QString status = t["status"].toString();
                EXPECT_TRUE(status == "adjusted" || status == "limit" || status == "skipped" || status == "unchanged")
                    << status.toStdString();
                if (status == "skipped") {
                    EXPECT_FALSE(t["reason"].toString().isEmpty());
                    EXPECT_TRUE(t["reasonText"].toString().endsWith("left untouched"));
                    EXPECT_TRUE(t["levelBefore"].isNull());
                    continue;
                }
                EXPECT_TRUE(t["reason"].isNull());
                // The clip gain moves the level, the fader moves back the same.
                const double change = t["clipGainChange"].toDouble();
                EXPECT_NEAR(t["levelAfter"].toDouble(), t["levelBefore"].toDouble() + change, 0.0015);
                EXPECT_NEAR(t["faderAfter"].toDouble(), t["faderBefore"].toDouble() - change, 0.0015);
                if (status == "adjusted") {
                    EXPECT_NEAR(t["levelAfter"].toDouble(), -12, 0.0015);
                    ++adjusted;
                }
            }
            EXPECT_GT(adjusted, 0);
            if (mode == QLatin1String("--apply")) {
                EXPECT_EQ(project["adjusted"].toInt(), adjusted);
                EXPECT_TRUE(project["faults"].toArray().isEmpty());
                EXPECT_TRUE(QFileInfo::exists(project["output"].toString()));
            }
        }
    }
}

TEST(JsonOutput, NamesReasonsInEnglishAndListsSeveralProjectsInAnArray)
{
    testkit::Scratch s;
    kinds::stem(s, "Stems/Room.wav", 0.0f);
    kinds::stem(s, "Stems/Kick.wav", 0.5f);
    const QString stems = s.path("Stems");
    const QString gone = s.path("gone.rpp");
    const testkit::Run run = testkit::runTrimly({"--plan", "--format=json", stems, gone, "-18"}, testkit::turkish());
    EXPECT_EQ(run.status, 1);
    QJsonParseError error{};
    const QJsonArray all = QJsonDocument::fromJson(run.out.toUtf8(), &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    ASSERT_EQ(all.size(), 2);
    const QJsonArray tracks = all[0].toObject()["tracks"].toArray();
    ASSERT_EQ(tracks.size(), 2);
    const QJsonObject room = tracks[1].toObject();
    EXPECT_EQ(room["name"].toString(), "Room");
    EXPECT_EQ(room["reason"].toString(), "no-audio-or-silent");
    EXPECT_EQ(room["reasonText"].toString(), QString::fromUtf8("ses yok ya da sessiz, dokunulmadı"));
    EXPECT_FALSE(all[1].toObject()["error"].toString().isEmpty());
    EXPECT_EQ(run.err, testkit::errorLine(gone, QString::fromUtf8("Dosya bulunamadı.\n")));

    // Tab-separated: a heading, then one line per track of every project.
    const testkit::Run tsv = testkit::runTrimly({"--plan", "--format", "tsv", stems, "-9"});
    const QStringList lines = tsv.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "project\tname\tstatus\treason\tlevel_before\tlevel_after\tclip_gain_change\tfader_before\tfader_after");
    EXPECT_EQ(lines[1], stems + "\tKick\tadjusted\t\t-6.021\t-9.000\t-2.979\t0.000\t2.979");
    EXPECT_EQ(lines[2], stems + "\tRoom\tskipped\tno-audio-or-silent\t\t\t\t\t");
}

TEST(AutomationOption, FollowsVolumeAutomationOnlyWhenAskedAndSaysSo)
{
    testkit::Scratch s;
    kinds::stem(s, "a.wav", 0.5f);
    const QString path = s.file("Mix.rpp", "<REAPER_PROJECT 0.1\n  <TRACK\n    NAME Lead\n    VOLPAN 0.5 0 -1 -1 1\n"
                                           "    <VOLENV2\n      ACT 1 -1\n      PT 0 0.5 0\n      PT 2 0.25 0\n    >\n"
                                           "    <ITEM\n      LENGTH 3\n      <SOURCE WAVE\n        FILE \"a.wav\"\n      >\n    >\n  >\n>\n");
    // The default, and skip said aloud: left untouched, the output as it always was.
    for (const QStringList& mode : {QStringList(), QStringList{"--automation", "skip"}}) {
        const testkit::Run plan = testkit::runTrimly(QStringList{"--plan", path, "-12"} + mode);
        EXPECT_EQ(plan.out, "Lead has volume automation, left untouched\n");
        const QJsonObject project = parsed(testkit::runTrimly(QStringList{"--plan", "--format", "json", path, "-12"} + mode).out);
        EXPECT_FALSE(project.contains("automation"));
        EXPECT_EQ(project["tracks"].toArray()[0].toObject()["reason"].toString(), "has-volume-automation");
    }
    // Followed: the points rise 5.98 dB (REAPER's fader stays: it acts on
    // top of the envelope), and the line says so.
    const testkit::Run plan = testkit::runTrimly({"--plan", "--automation=follow", path, "-12"});
    EXPECT_EQ(plan.status, 0);
    EXPECT_EQ(plan.out, "Lead -5.979 -6.021 automation\n");
    const testkit::Run json = testkit::runTrimly({"--apply", "--automation", "follow", "--format", "json", path, "-12"});
    EXPECT_EQ(json.status, 0) << json.err.toStdString();
    const QJsonObject project = parsed(json.out);
    EXPECT_EQ(project["automation"].toString(), "follow");
    const QJsonObject track = project["tracks"].toArray()[0].toObject();
    EXPECT_EQ(track["status"].toString(), "adjusted");
    EXPECT_EQ(track["automation"].toString(), "followed");
    EXPECT_TRUE(project["faults"].toArray().isEmpty());
    EXPECT_TRUE(testkit::readAll(project["output"].toString()).contains("      PT 2 0.49763396319187 0\n"));

    const testkit::Run bad = testkit::runTrimly({"--plan", "--automation", "keep", path, "-12"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "ztrimly: --automation takes follow or skip.\nTry 'ztrimly --help'.\n");
}
