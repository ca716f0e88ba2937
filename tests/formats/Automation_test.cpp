// Volume automation that follows the fader, for every kind that can rewrite
// it: a track whose fader is automated is planned, written and proven with
// every point moved by the fader's change, and nothing else in the copy
// changes. Asked to skip (the default), such a track stays untouched.
#include "Engine.h"
#include "Verify.h"
#include "ArdourKit.h"
#include "DawprojectKit.h"
#include "KindsKit.h"
#include "TestKit.h"
#include "files/Place.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace trimly;

namespace {

Context following()
{
    Context context;
    context.automation = Automation::follow;
    return context;
}

// One automated track: its fader and its automation's points, linear gains
// as the kind stores them (a decibel DAWproject lane gets them in dB);
// -1 stands for a point fully down. `peak` is its audio's, linear.
struct Track {
    double fader = 1;
    std::vector<double> points;
    float peak = 0.5f;
    bool on = true;      // the envelope is switched on
    int scaling = 0;     // REAPER's VOLTYPE; 0 writes none
};

QString number(double v)
{
    return QString::number(v, 'g', 14);
}

QString reaper(const testkit::Scratch& s, const Track& u)
{
    kinds::stem(s, "a.wav", u.peak);
    QString envelope = QString("    <VOLENV2\n      EGUID {7A9F0D52-1C11-4B4A-9E2C-54A0F3E5C1D3}\n      ACT %1 -1\n"
                               "      VIS 1 1 1\n      LANEHEIGHT 0 0\n      ARM 0\n      DEFSHAPE 0 -1 -1\n")
                           .arg(u.on ? 1 : 0);
    if (u.scaling)
        envelope += QString("      VOLTYPE %1\n").arg(u.scaling);
    for (size_t i = 0; i < u.points.size(); ++i) {
        const QString value = number(std::max(u.points[i], 0.0));
        // Shapes and a bezier tension the write must keep.
        envelope += i % 2 ? QString("      PT %1 %2 5 0 1 0 0.25\n").arg(i * 1.5).arg(value)
                          : QString("      PT %1 %2 0\n").arg(i * 1.5).arg(value);
    }
    envelope += "    >\n";
    // A trim envelope in use, which stays as it is.
    envelope += "    <VOLENV3\n      ACT 1 -1\n      VOLTYPE 1\n      PT 0 0.5 0\n    >\n";
    const QString text = "<REAPER_PROJECT 0.1\n  <TRACK\n    NAME Lead\n    VOLPAN " + number(u.fader) + " 0 -1 -1 1\n" + envelope +
                         "    <ITEM\n      LENGTH 3\n      VOLPAN 1 0 1 -1\n      <SOURCE WAVE\n        FILE \"a.wav\"\n      >\n    >\n  >\n>\n";
    return s.file("Mix.rpp", text.toUtf8());
}

// Live 10 on: the track's envelope whose target is the mixer volume's.
// Live 9: the events inside the volume itself.
QString live(const testkit::Scratch& s, const Track& u, bool nine)
{
    kinds::stem(s, "Samples/Vox.wav", u.peak);
    constexpr double down = 0.0003162277571;   // Live's fader fully down
    QString events;
    for (size_t i = 0; i < u.points.size(); ++i)
        events += QString("<FloatEvent Id=\"%1\" Time=\"%2\" Value=\"%3\" />")
                      .arg(i + 5)
                      .arg(i == 0 && nine ? -63072000.0 : double(i) * 4)
                      .arg(number(u.points[i] < 0 ? down : u.points[i]));
    const QString envelopes = nine ? QString()
                                   : "<AutomationEnvelopes><Envelopes><AutomationEnvelope Id=\"0\"><EnvelopeTarget>"
                                     "<PointeeId Value=\"8093\" /></EnvelopeTarget><Automation><Events>" +
                                         events + "</Events></Automation></AutomationEnvelope></Envelopes></AutomationEnvelopes>\n";
    const QString inside = nine ? "<ArrangerAutomation><Events>" + events + "</Events></ArrangerAutomation>" : QString();
    const QString xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_433\" Creator=\"Ableton Live 11.3.4\">\n"
        "<LiveSet><Tracks><AudioTrack Id=\"10\"><Name><EffectiveName Value=\"Vox\" /></Name>\n" +
        envelopes +
        "<DeviceChain><Mixer><Sends /><Volume><LomId Value=\"0\" /><Manual Value=\"" + number(u.fader) + "\" />" + inside +
        "<AutomationTarget Id=\"8093\"><LockEnvelope Value=\"0\" /></AutomationTarget></Volume></Mixer>\n"
        "<MainSequencer><AudioClip Id=\"0\" Time=\"0\"><Disabled Value=\"false\" /><SampleRef><FileRef>"
        "<RelativePathType Value=\"3\" /><RelativePath Value=\"Samples/Vox.wav\" /><Path Value=\"\" /></FileRef>"
        "</SampleRef><SampleVolume Value=\"1\" /></AudioClip></MainSequencer></DeviceChain>\n"
        "</AudioTrack></Tracks><SendsPre /></LiveSet>\n</Ableton>\n";
    return s.file("Set.als", kinds::gzip(xml.toUtf8()));
}

QString dawproject(const testkit::Scratch& s, const Track& u, bool decibel)
{
    QString points = QString("      <Lanes track=\"t1\"><Points unit=\"%1\"><Target parameter=\"v1\"/>").arg(decibel ? "decibel" : "linear");
    for (size_t i = 0; i < u.points.size(); ++i) {
        const double v = u.points[i] < 0 ? (decibel ? -150 : 0) : decibel ? decibels(u.points[i]) : u.points[i];
        points += QString("<RealPoint time=\"%1\" value=\"%2\" interpolation=\"linear\"/>").arg(i * 2).arg(number(v));
    }
    points += "</Points></Lanes>\n";
    const QString xml = dawkit::project(
        dawkit::track("t1", "Lead", dawkit::volume("id=\"v1\" max=\"2\" value=\"" + number(u.fader) + "\"")),
        dawkit::lanes("t1", dawkit::clip("audio/lead.wav")) + points);
    return dawkit::archive(s, "Session.dawproject", xml, {{"audio/lead.wav", dawkit::wav(u.peak)}});
}

QString ardour(const testkit::Scratch& s, const Track& u)
{
    ardourkit::tone(s.path("interchange/Song/audiofiles/Vox.wav"), 1, u.peak);
    const ardourkit::Writer w(7003);
    QString session = QString::fromUtf8(
        w.session(w.source("1", "Vox.wav"), w.playlist("3", "Vox.1", w.region("4", {"1"}, 0, 1)),
                  w.track("2", "Vox", "3", "Vox.1", number(u.fader), {}, u.on ? "Play" : "Off")));
    QString events;
    for (size_t i = 0; i < u.points.size(); ++i)
        events += QString("a%1 %2\n").arg(qint64(i) * 282240000).arg(number(std::max(u.points[i], 0.0)));
    const QString list = QString("id=\"2g\" interpolation-style=\"Exponential\" state=\"%1\"").arg(u.on ? "Play" : "Off");
    session.replace(list + "/>", list + ">\n            <events>" + events + "</events>\n          </AutomationList>");
    return s.file("Song.ardour", session.toUtf8());
}

struct KindCase {
    const char* name;
    std::function<QString(const testkit::Scratch&, const Track&)> make;
    double pointMax;          // linear: the most a point may reach
    bool canSwitchOff;        // the format has an envelope that is there but off
};

const KindCase kindCases[] = {
    {"reaper", reaper, linear(6), true},
    {"reaper fader scaling", [](const testkit::Scratch& s, Track u) { u.scaling = 1; return reaper(s, u); }, linear(6), true},
    {"live", [](const testkit::Scratch& s, const Track& u) { return live(s, u, false); }, 1.99526238, false},
    {"live 9", [](const testkit::Scratch& s, const Track& u) { return live(s, u, true); }, 1.99526238, false},
    {"dawproject", [](const testkit::Scratch& s, const Track& u) { return dawproject(s, u, false); }, 2, false},
    {"dawproject in decibels", [](const testkit::Scratch& s, const Track& u) { return dawproject(s, u, true); }, 2, false},
    {"ardour", ardour, 2, true},
};

// The project's text as the kind keeps it: the set decompressed, the
// session or project as it is.
QByteArray textOf(const QString& path)
{
    const QByteArray bytes = testkit::readAll(path);
    return kinds::gunzip(bytes).value_or(bytes);
}

// The text with every number replaced: what must stay when only values move.
QString shape(const QByteArray& text)
{
    static const QRegularExpression numbers("-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?");
    return QString::fromUtf8(text).replace(numbers, "#");
}

// Checks the copy an apply with `follow` wrote against the project: proven,
// the project untouched, only values changed, every point moved by the
// clip-gain change the other way (a point fully down staying there), and the
// track found at the target when nothing held it back.
void checkFollowed(const KindCase& kind, const QString& path, const Plan& plan)
{
    const QByteArray before = testkit::readAll(path);
    const Applied applied = applyAndVerify(path, -12, 6, following());
    EXPECT_EQ(applied.faults, std::vector<QString>());
    EXPECT_EQ(testkit::readAll(path), before);
    if (QString(kind.name).startsWith("dawproject"))
        EXPECT_GT(dawkit::differingValues(dawkit::entries(path)[1].second, dawkit::entries(applied.path)[1].second), 0);
    else
        EXPECT_EQ(shape(textOf(applied.path)), shape(textOf(path)));

    const Row& row = plan.rows.at(0);
    const Plan again = analyseProject(applied.path, -12, 6, following());
    const Row& now = again.rows.at(0);
    EXPECT_TRUE(now.followed);
    const std::vector<double> was = plan.proof.points.value(row.uid);
    const std::vector<double> is = again.proof.points.value(now.uid);
    ASSERT_EQ(was.size(), is.size());
    for (size_t i = 0; i < was.size(); ++i) {
        if (was[i] > 0)
            EXPECT_NEAR(decibels(is[i]), decibels(was[i]) - decibels(row.k), 0.01) << i;
        else
            EXPECT_EQ(is[i], 0.0) << i;
    }
    EXPECT_NEAR(decibels(now.old), decibels(row.fresh), 0.01);
    if (!row.limited)
        EXPECT_NEAR(decibels(now.k), 0, 0.01);   // at the target
}

} // namespace

TEST(FollowedAutomation, MovesEveryPointWithTheFaderInEachKind)
{
    struct Case {
        const char* what;
        Track setup;
        bool limited;
    };
    const Case cases[] = {
        // A quiet track: the clip gain rises by 14 dB, fader and points fall.
        {"two points, clip gain up", {1, {1, 0.5}, 0.05f}, false},
        // A loud one: the clip gain falls by 6 dB, fader and points rise.
        {"many points, clip gain down", {0.5, {0.25, 0.5, 0.125, 0.3, 0.1, 0.4, 0.2, 0.45}, 0.5f}, false},
        {"a point fully down stays there", {1, {-1, 1, -1, 0.5}, 0.05f}, false},
        {"a point fully down, clip gain down", {0.5, {-1, 0.5}, 0.5f}, false},
    };
    for (const KindCase& kind : kindCases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
            testkit::Scratch s;
            const QString path = kind.make(s, c.setup);
            const Plan plan = analyseProject(path, -12, 6, following());
            ASSERT_EQ(plan.rows.size(), 1u);
            const Row& row = plan.rows[0];
            ASSERT_FALSE(row.skip) << row.skip->toStdString();
            EXPECT_TRUE(row.followed);
            EXPECT_EQ(row.limited, c.limited);
            EXPECT_NEAR(row.peak + decibels(row.k), -12, 0.01);
            EXPECT_EQ(plan.proof.points.value(row.uid).size(), c.setup.points.size());
            checkFollowed(kind, path, plan);
        }
    }
}

TEST(FollowedAutomation, APointThatWouldPassTheMaximumHoldsTheClipGainBack)
{
    // The fader alone would rise 6 dB to -0.02 dB, far below its maximum;
    // the point at 1.5 would pass the envelope's.
    for (const KindCase& kind : kindCases) {
        SCOPED_TRACE(kind.name);
        testkit::Scratch s;
        const QString path = kind.make(s, {0.5, {1.5, 0.5}, 0.5f});
        const Plan plan = analyseProject(path, -12, 6, following());
        const Row& row = plan.rows.at(0);
        ASSERT_FALSE(row.skip);
        EXPECT_TRUE(row.limited);
        EXPECT_EQ(row.note, automationLimitNote());
        // The highest point lands on the maximum.
        EXPECT_NEAR(decibels(1.5 / row.k), decibels(kind.pointMax), 1e-6);
        EXPECT_LT(decibels(row.fresh), 0);
        checkFollowed(kind, path, plan);
    }
}

TEST(FollowedAutomation, AnEnvelopeSwitchedOffIsNotFollowedAndSkipIsTheDefault)
{
    for (const KindCase& kind : kindCases) {
        SCOPED_TRACE(kind.name);
        testkit::Scratch s;
        const QString path = kind.make(s, {1, {1, 0.5}, 0.05f});
        // The default leaves the track untouched, as before.
        const Plan skipped = analyseProject(path, -12);
        EXPECT_EQ(skipped.rows.at(0).skip, volumeAutomationMessage());
        EXPECT_FALSE(skipped.rows.at(0).followed);
        if (!kind.canSwitchOff)
            continue;
        testkit::Scratch off;
        Track setup{1, {1, 0.5}, 0.05f};
        setup.on = false;
        const QString offPath = kind.make(off, setup);
        // Nothing to follow: adjusted as any track, its points as they were.
        {
            const Applied applied = applyAndVerify(offPath, -12, 6, following());
            EXPECT_EQ(applied.faults, std::vector<QString>());
            ASSERT_EQ(applied.rows.size(), 1u);
            EXPECT_FALSE(applied.rows[0].skip);
            EXPECT_FALSE(applied.rows[0].followed);
            const QString copy = QString::fromUtf8(textOf(applied.path));
            EXPECT_TRUE(copy.contains(QString("PT 1.5 0.5 5 0 1 0 0.25")) || copy.contains("a282240000 0.5\n")) << copy.toStdString();
        }
    }
}

TEST(FollowedAutomation, ATrackLeftByChoiceKeepsItsPointsAndIsProven)
{
    for (const KindCase& kind : kindCases) {
        SCOPED_TRACE(kind.name);
        testkit::Scratch s;
        const QString path = kind.make(s, {1, {1, 0.5}, 0.05f});
        const Plan plan = analyseProject(path, -12, 6, following());
        ASSERT_TRUE(plan.rows.at(0).followed);
        Context context = following();
        context.untouched = std::make_shared<const QSet<QString>>(QSet<QString>{plan.rows[0].uid});
        const Applied applied = applyAndVerify(path, -12, 6, context);
        EXPECT_EQ(applied.faults, std::vector<QString>());
        ASSERT_EQ(applied.rows.size(), 1u);
        EXPECT_TRUE(isLeftByChoice(applied.rows[0]));
        const Plan again = analyseProject(applied.path, -12, 6, following());
        EXPECT_EQ(again.proof.points.value(again.rows.at(0).uid), plan.proof.points.value(plan.rows[0].uid));
        EXPECT_NEAR(decibels(again.rows[0].old), decibels(plan.rows[0].old), 1e-9);
    }
}

TEST(FollowedAutomation, TheProofFindsAPointThatDidNotMove)
{
    testkit::Scratch s;
    const QString path = reaper(s, {1, {1, 0.5}, 0.05f});
    alterCopiesForTesting([](QByteArray bytes) {
        return QString::fromUtf8(bytes).replace(QRegularExpression("PT 0 [^ ]+ 0\n"), "PT 0 1 0\n").toUtf8();
    });
    Applied applied;
    try {
        applied = applyAndVerify(path, -12, 6, following());
    } catch (const EngineError& e) {
        ADD_FAILURE() << e.errorDescription().toStdString();
    }
    alterCopiesForTesting({});
    // The clip gain rose by 14.02 dB: the point at 0 dB should have fallen as far.
    EXPECT_EQ(applied.faults, std::vector<QString>{QString::fromUtf8(
                                  "Proof failed for “Lead”: a point of its volume automation should be -14.02 dB, is 0.00 dB.")});
}

TEST(FollowedAutomation, LeavesAutomationItCannotRewriteUntouchedWithItsReason)
{
    const Track track{1, {1, 0.5}, 0.05f};
    // The project made at `path` in `s`, its text (a set's decompressed) edited.
    auto edited = [](const testkit::Scratch& s, const QString& path, const std::function<QString(QString)>& edit) {
        const QByteArray bytes = testkit::readAll(path);
        const QByteArray text = kinds::gunzip(bytes).value_or(bytes);
        QByteArray changed = edit(QString::fromUtf8(text)).toUtf8();
        if (bytes.startsWith("\x1f\x8b"))
            changed = kinds::gzip(changed);
        QFile::remove(path);
        return s.file(QFileInfo(path).fileName(), changed);
    };
    struct Case {
        const char* what;
        std::function<QString(const testkit::Scratch&)> make;
        QString reason;
    };
    const Case cases[] = {
        {"a REAPER envelope with automation items",
         [&](const testkit::Scratch& s) {
             return edited(s, reaper(s, track), [](QString t) {
                 return t.replace("DEFSHAPE 0 -1 -1\n", "DEFSHAPE 0 -1 -1\n      POOLEDENVINST 1 0 4 1 1 0 0 0 0 0 0\n");
             });
         },
         unfollowedAutomationMessage()},
        {"a Live clip envelope on the mixer volume",
         [&](const testkit::Scratch& s) {
             return edited(s, live(s, track, false), [](QString t) {
                 return t.replace("<SampleVolume Value=\"1\" />",
                                  "<SampleVolume Value=\"1\" /><Envelopes><ClipEnvelope Id=\"0\"><EnvelopeTarget>"
                                  "<PointeeId Value=\"8093\" /></EnvelopeTarget></ClipEnvelope></Envelopes>");
             });
         },
         volumeAutomationMessage()},
        {"DAWproject points in a normalized unit",
         [&](const testkit::Scratch& s) {
             const QString path = dawproject(s, track, false);
             const QByteArray bytes = kinds::editEntry(testkit::readAll(path), "project.xml", [](QByteArray x) {
                 return x.replace("<Points unit=\"linear\">", "<Points unit=\"normalized\">");
             });
             QFile::remove(path);
             return s.file(QFileInfo(path).fileName(), bytes);
         },
         unfollowedAutomationMessage()},
        {"a DAWproject point of infinite gain",
         [&](const testkit::Scratch& s) { return dawproject(s, {1, {1, HUGE_VAL}, 0.05f}, false); },
         notANumberMessage()},
        {"a DAWproject point of a gain past every number",
         [&](const testkit::Scratch& s) {
             const QString path = dawproject(s, track, true);
             const QByteArray bytes = kinds::editEntry(testkit::readAll(path), "project.xml", [](QByteArray x) {
                 return x.replace("value=\"0\" interpolation", "value=\"1e400\" interpolation");
             });
             QFile::remove(path);
             return s.file(QFileInfo(path).fileName(), bytes);
         },
         notANumberMessage()},
        {"Ardour events that are not a time and a value",
         [&](const testkit::Scratch& s) {
             return edited(s, ardour(s, track), [](QString t) { return t.replace("a0 1\n", "a0 1 2\n"); });
         },
         unfollowedAutomationMessage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::Scratch s;
        const QString path = c.make(s);
        const Applied applied = applyAndVerify(path, -12, 6, following());
        EXPECT_EQ(applied.faults, std::vector<QString>());
        ASSERT_EQ(applied.rows.size(), 1u);
        EXPECT_EQ(applied.rows[0].skip, c.reason);
        EXPECT_FALSE(applied.rows[0].followed);
        EXPECT_EQ(applied.count, 0);
    }
}

TEST(FollowedAutomation, ALivePointThatWouldPassTheFloorHoldsTheClipGainBack)
{
    // The clip gain would rise 14 dB; the point at -66 dB may fall only to
    // just above Live's -70 dB floor, where Live reads fully down.
    testkit::Scratch s;
    const QString path = live(s, {1, {1, 0.0005}, 0.05f}, false);
    const Plan plan = analyseProject(path, -12, 6, following());
    const Row& row = plan.rows.at(0);
    ASSERT_FALSE(row.skip);
    EXPECT_TRUE(row.limited);
    EXPECT_EQ(row.note, automationLimitNote());
    EXPECT_NEAR(decibels(0.0005 / row.k), decibels(0.00031631), 1e-6);
    checkFollowed(kindCases[2], path, plan);
}
