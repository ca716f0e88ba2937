// Ardour sessions made in the tests, in the forms of three session versions
// (3002 for Ardour 3 to 5, 6000 for Ardour 6, 7003 for Ardour 7 and 8): what
// each track plays and why a track is left untouched, the copy byte for byte
// outside the values it changes, and the sessions that are refused.
#include "Engine.h"
#include "Verify.h"
#include "formats/ardour/Ardour.h"
#include "ArdourKit.h"
#include "AudioFixtures.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sndfile.h>

#include <cmath>
#include <gtest/gtest.h>

using namespace trimly;
using ardourkit::Writer;
using testkit::errorOf;

namespace {

const Row& named(const Plan& plan, const QString& name)
{
    for (const Row& r : plan.rows)
        if (r.name == name)
            return r;
    throw std::runtime_error("no row " + name.toStdString());
}

QStringList rowsOf(const Plan& plan)
{
    QStringList out;
    for (const Row& r : plan.rows)
        out << r.name + "|" + r.skip.value_or("");
    return out;
}

// The values a copy may change, in document order: each is the text of a
// scale-amplitude or of a "value" attribute, with what stands before it.
struct Values {
    QStringList between;   // the text before each value, and after the last
    QStringList values;
};

Values valuesOf(const QByteArray& bytes)
{
    static const QRegularExpression value("(?:scale-amplitude|value)=\"([^\"]*)\"");
    const QString text = QString::fromUtf8(bytes);
    Values v;
    qsizetype at = 0;
    for (const auto& m : value.globalMatch(text)) {
        v.between << text.mid(at, m.capturedStart(1) - at);
        v.values << m.captured(1);
        at = m.capturedEnd(1);
    }
    v.between << text.mid(at);
    return v;
}

// What the copy of `before` changed: every value that differs, as
// "old -> new", in document order. The text around the values must be the same.
QStringList changes(const QByteArray& before, const QByteArray& after)
{
    const Values a = valuesOf(before), b = valuesOf(after);
    EXPECT_EQ(a.between, b.between) << "text outside the values changed";
    QStringList out;
    for (qsizetype i = 0; i < std::min(a.values.size(), b.values.size()); ++i)
        if (a.values[i] != b.values[i])
            out << a.values[i] + " -> " + b.values[i];
    return out;
}

QString gain(double v)
{
    return QString::fromLatin1(ardour::gainText(v));
}

// One session of every case, written as `version` writes it: a track for
// each rule, a bus and a MIDI track. Returns the session's path.
QString rulesSession(const testkit::Scratch& s, int version)
{
    const Writer w(version);
    const QString sounds = ardourkit::soundFolder(s, "Song");
    // 1 s at -18.06 dB then 1 s at 0 dB; 0.5, 0.25 and silence.
    ardourkit::tone(sounds + "/quiet-loud.wav", 1, 0.125f, 1, 1.0f);
    ardourkit::tone(sounds + "/half.wav", 1, 0.5f);
    ardourkit::tone(sounds + "/Pad%L.wav", 1, 0.5f);
    ardourkit::tone(sounds + "/Pad%R.wav", 1, 0.25f);
    ardourkit::tone(sounds + "/silent.wav", 1, 0);
    // Sources carry a gain from Ardour 6 on.
    const QString halfGain = version >= 6000 ? "0.5" : "";
    const QString sources = w.source("1", "quiet-loud.wav") + w.source("2", "half.wav") +
                            w.source("3", "Pad%L.wav") + w.source("4", "Pad%R.wav", halfGain) +
                            w.source("5", "silent.wav") + w.source("6", "gone.wav") +
                            w.source("7", "half.wav", halfGain);
    QString playlists, routes;
    int n = 0;
    auto add = [&](const QString& name, const QString& regions, const QString& fader = "1", const QString& pre = {},
                   const QString& state = "Off", const QString& attributes = {}, const QString& post = {}) {
        const QString id = QString::number(100 + 10 * n++);
        playlists += w.playlist(id + "p", name + ".1", regions);
        routes += w.track(id, name, id + "p", name + ".1", fader, pre, state, attributes, post);
    };
    const QString half = w.region("r", {"2"}, 0, 1);
    add("Span", w.region("a", {"1"}, 0.25, 0.5));                                   // the quiet part only
    add("Source gain", w.region("b", {"7"}, 0, 1));
    add("Stereo", w.region("c", {"3", "4"}, 0, 1));
    add("Muted", half + w.region("d", {"1"}, 0, 2, "1", "").replace("muted=\"0\"", "muted=\"1\""));
    add("Gains", w.region("e", {"2"}, 0, 0.5, "0.25") + w.region("f", {"2"}, 0.5, 0.5, "0.375"));
    add("Limit", w.region("g", {"2"}, 0, 1, "4"), "1.9");
    add("Pre send", half, "1", w.send("s1", "0.5"), "Off", {}, w.send("s2", "0.7"));
    add("Send limit", half, "1", w.send("s3", "1.5"));
    add("External send", half, "1", w.send("s4", "0.25", "Off", "send", "Send") + w.send("s5", "1", "Off", "intsend", "Listen"));
    add("Automated send", half, "1", w.send("s6", "0.5", "Play"));
    for (const char* state : {"Play", "Write", "Touch", "Latch"})
        add(state, half, "1", {}, state);
    add("Down", half, "0");
    add("Missing", w.region("h", {"6"}, 0, 1));
    add("Silent", w.region("i", {"5"}, 0, 1));
    add("Empty", "");
    add("Odd gain", w.region("j", {"2"}, 0, 1, "nan"));
    add("Inactive", half, "1", {}, "Off", "", "");
    routes.replace("name=\"Inactive\" default-type=\"audio\" strict-io=\"1\" active=\"1\"",
                   "name=\"Inactive\" default-type=\"audio\" strict-io=\"1\" active=\"0\"");
    routes += w.bus("9", "Reverb");
    playlists += w.playlist("50p", "Synth.1", "", "midi");
    routes += w.midiTrack("50", "Synth", "50p", "Synth.1");
    return s.file("Song/Song.ardour", w.session(sources, playlists, routes));
}

class Versions : public ::testing::TestWithParam<int> {};

} // namespace

TEST_P(Versions, PlanWhatEachTrackPlaysAndWhyTracksAreLeftUntouched)
{
    const int version = GetParam();
    testkit::Scratch s;
    const Plan plan = analyseProject(rulesSession(s, version), -12);
    EXPECT_EQ(rowsOf(plan), QStringList({
        "Span|", "Source gain|", "Stereo|", "Muted|", "Gains|", "Limit|", "Pre send|", "Send limit|",
        "External send|", "Automated send|has an automated pre-fader send, left untouched",
        "Play|has volume automation, left untouched", "Write|has volume automation, left untouched",
        "Touch|has volume automation, left untouched", "Latch|has volume automation, left untouched",
        "Down|fader fully down, left untouched", "Missing|audio file missing or unreadable, left untouched",
        "Silent|no audio or silent, left untouched", "Empty|no audio or silent, left untouched",
        "Odd gain|a level in the project or its audio is not a number, left untouched",
        "Inactive|track is inactive, left untouched"}));

    const double T = linear(-12);
    struct Expected { const char* name; double peak; double fader; };
    const Expected expected[] = {
        {"Span", 0.125, 1},                                 // the loud second lies outside the region
        {"Source gain", version >= 6000 ? 0.25 : 0.5, 1},   // the file times its source's gain
        {"Stereo", 0.5, 1},                                 // the louder channel
        {"Muted", 0.5, 1},                                  // the loud muted region does not play
        {"Gains", 0.1875, 1},                               // each region at its own gain
        {"Pre send", 0.5, 1},
        {"External send", 0.5, 1},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const Row& r = named(plan, e.name);
        EXPECT_NEAR(r.peak, decibels(e.peak), 1e-6);
        EXPECT_NEAR(r.k, T / e.peak, 1e-9);
        EXPECT_NEAR(r.fresh, e.fader * e.peak / T, 1e-9);
        EXPECT_FALSE(r.limited);
    }
    // The fader stops at Ardour's +6.02 dB; the clip gain then moves only as
    // far as the fader can make up.
    const Row& limit = named(plan, "Limit");
    EXPECT_TRUE(limit.limited);
    EXPECT_NEAR(limit.fresh, 2, 1e-12);
    EXPECT_NEAR(limit.k, 0.95, 1e-12);
    // A pre-fader send at 1.5 would pass 2 once divided by the clip gain: the
    // fader stops where the send lands on 2.
    const Row& sendLimit = named(plan, "Send limit");
    EXPECT_TRUE(sendLimit.limited);
    EXPECT_NEAR(sendLimit.k, 0.75, 1e-12);
    EXPECT_EQ(sendLimit.note, "a pre-fader send would pass its maximum");
}

TEST_P(Versions, CopyChangesOnlyTheClipGainsFadersAndPreFaderSends)
{
    const int version = GetParam();
    testkit::Scratch s;
    const QString session = rulesSession(s, version);
    const QByteArray before = testkit::readAll(session);
    const Plan plan = analyseProject(session, -12);
    const Applied applied = applyAndVerify(session, -12, 6, Context{});
    EXPECT_EQ(applied.faults, std::vector<QString>());
    EXPECT_EQ(applied.count, 9);
    EXPECT_EQ(applied.path, s.path("Song/Song - Trimly -12.ardour"));
    EXPECT_EQ(testkit::readAll(session), before);

    auto k = [&](const char* name) { return named(plan, name).k; };
    auto fresh = [&](const char* name) { return gain(named(plan, name).fresh); };
    // In document order: the routes (each track's pre-fader sends and fader
    // as its processors come), then the playlists (each region). Untouched
    // tracks keep every value; the muted region changes with the others.
    const QStringList expected{
        "1 -> " + fresh("Span"), "1 -> " + fresh("Source gain"), "1 -> " + fresh("Stereo"), "1 -> " + fresh("Muted"),
        "1 -> " + fresh("Gains"), "1.9 -> " + fresh("Limit"),
        "0.5 -> " + gain(0.5 / k("Pre send")), "1 -> " + fresh("Pre send"),   // the post-fader send stays
        "1.5 -> 2", "1 -> " + fresh("Send limit"),
        // The external send is pre-fader too; the monitor's listen send is no part of the mix.
        "0.25 -> " + gain(0.25 / k("External send")), "1 -> " + fresh("External send"),
        "1 -> " + gain(k("Span")), "1 -> " + gain(k("Source gain")), "1 -> " + gain(k("Stereo")),
        "1 -> " + gain(k("Muted")), "1 -> " + gain(k("Muted")),
        "0.25 -> " + gain(0.25 * k("Gains")), "0.375 -> " + gain(0.375 * k("Gains")), "4 -> " + gain(4 * k("Limit")),
        "1 -> " + gain(k("Pre send")), "1 -> " + gain(k("Send limit")), "1 -> " + gain(k("External send")),
    };
    EXPECT_EQ(changes(before, testkit::readAll(applied.path)), expected);

    // Planned again, the copy has each track that was not held by a limit at the target.
    const Plan again = analyseProject(applied.path, -12);
    for (const Row& r : plan.rows) {
        SCOPED_TRACE(r.name.toStdString());
        const Row& now = named(again, r.name);
        EXPECT_EQ(now.skip, r.skip);
        if (!r.skip && !r.limited) {
            EXPECT_NEAR(now.peak, -12, 1e-4);
            EXPECT_FALSE(isAdjusted(now));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ardour, Versions, ::testing::Values(3002, 6000, 7003),
                         [](const ::testing::TestParamInfo<int>& info) { return "v" + std::to_string(info.param); });
