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
using testkit::named;
using testkit::rowsOf;
using ardourkit::Writer;
using testkit::errorOf;

namespace {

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

TEST(ArdourPlan, ReadsTheLimitsAndFormsThatSomeSessionsHave)
{
    testkit::Scratch s;
    const Writer w(7003);
    const QString sounds = ardourkit::soundFolder(s, "Song");
    ardourkit::tone(sounds + "/half.wav", 1, 0.5f);
    ardourkit::tone(sounds + "/quiet-loud.wav", 1, 0.125f, 1, 1.0f);
    const QString sources = w.source("1", "half.wav") + w.source("2", "quiet-loud.wav") + w.source("3", "nested");
    QString playlists = w.playlist("p1", "Loud.1", w.region("a", {"1"}, 0, 1, "4"));
    // A span in musical time cannot be placed without the tempo map: the whole source counts.
    playlists += w.playlist("p2", "Beats.1", w.region("b", {"2"}, 0, 0.5).replace(QRegularExpression("length=\"a\\d+@a0\""), "length=\"b1920@b0\""));
    playlists += w.playlist("p3", "Shared.1", w.region("c", {"1"}, 0, 1));
    playlists += w.playlist("p4", "Compound.1", w.region("d", {"3"}, 0, 1).replace("      </Region>", "        <NestedSource/>\n      </Region>"));
    QString routes = w.track("10", "Loud", "p1", "Loud.1", "1.9");
    routes += w.track("11", "Beats", "p2", "Beats.1", "1");
    routes += w.track("12", "Shared A", "p3", "Shared.1", "1") + w.track("13", "Shared B", "p3", "Shared.1", "1");
    routes += w.track("14", "Compound", "p4", "Compound.1", "1");
    playlists += w.playlist("p5", "Own.1", w.region("e", {"1"}, 0, 1)) + w.playlist("p6", "Amp.1", w.region("f", {"1"}, 0, 1));
    routes += w.track("15", "Send without level", "p5", "Own.1", "1",
                      w.send("s1", "1").replace(QRegularExpression("<Controllable name=\"gaincontrol\"[^>]*>"), ""));
    routes += w.track("16", "Playlist gone", "p9", "Gone.1", "1");
    routes += w.track("17", "No amp", "p6", "Amp.1", "1").replace("type=\"amp\"", "type=\"plugin\"");
    // Flags as older sessions may write them.
    playlists += w.playlist("p7", "Flags.1", w.region("g", {"1"}, 0, 1) +
                                                 w.region("h", {"2"}, 1, 1).replace("muted=\"0\"", "muted=\"yes\""));
    routes += w.track("18", "Flags", "p7", "Flags.1", "1").replace("active=\"1\"", "active=\"Yes\"");
    playlists += w.playlist("p8", "Off.1", w.region("i", {"1"}, 0, 1));
    routes += w.track("19", "Off", "p8", "Off.1", "1").replace("active=\"1\"", "active=\"no\"");
    const QString config = "    <Option name=\"max-gain\" value=\"4\"/>\n";
    const QString session = s.file("Song/Song.ardour", w.session(sources, playlists, routes, config));
    const Plan plan = analyseProject(session, -12);
    EXPECT_EQ(rowsOf(plan), QStringList({"Loud|", "Beats|", "Shared A|shares its playlist with another track, left untouched",
                                          "Shared B|shares its playlist with another track, left untouched",
                                          "Compound|plays compound regions, left untouched",
                                          "Send without level|has a pre-fader send without a level to match, left untouched",
                                          "Playlist gone|no audio or silent, left untouched",
                                          "No amp|fader not found, left untouched",
                                          "Flags|",
                                          "Off|track is inactive, left untouched"}));
    // The session's own max-gain: the fader may rise to +12 dB.
    const Row& loud = named(plan, "Loud");
    EXPECT_TRUE(loud.limited);
    EXPECT_NEAR(loud.fresh, 4, 1e-12);
    EXPECT_NEAR(loud.k, 1.9 / 4, 1e-12);
    EXPECT_NEAR(named(plan, "Beats").peak, 0, 1e-6);   // the loud second counts
    EXPECT_NEAR(named(plan, "Flags").peak, decibels(0.5), 1e-6);   // the muted loud region does not play
}

TEST(ArdourPlan, FindsTheAudioWhereArdourLooksAndWritesTheCopyBesideAsASnapshot)
{
    testkit::Scratch s;
    const Writer w(6000);
    // The session folder and its interchange folder have other names than the session file.
    ardourkit::tone(s.path("Band/interchange/Band Music/audiofiles/Kick.wav"), 1, 0.5f);
    ardourkit::tone(s.path("Band/Imported/Snare.wav"), 1, 0.25f);   // moved since: found by its name
    ardourkit::tone(s.path("Elsewhere/Hat.wav"), 1, 0.125f);        // imported without copying
    ardourkit::tone(s.path("Band/Extra/Tom.wav"), 1, 0.0625f);      // on the session's audio search path
    const QString sources = w.source("1", "Kick.wav") + w.source("2", "/nowhere/else/Snare.wav") +
                            w.source("3", s.path("Elsewhere/Hat.wav")) + w.source("4", "Tom.wav");
    QString playlists, routes;
    int n = 0;
    for (const char* name : {"Kick", "Snare", "Hat", "Tom"}) {
        const QString id = QString::number(++n);
        playlists += w.playlist("p" + id, QString(name) + ".1", w.region("r" + id, {id}, 0, 1));
        routes += w.track("1" + id, name, "p" + id, QString(name) + ".1", "1");
    }
    const QByteArray text = w.session(sources, playlists, routes, "    <Option name=\"audio-search-path\" value=\"Extra\"/>\n");
    const QString session = s.file("Band/Live Take.ardour", text);
    const QString snapshot = s.file("Band/Live Take (mix 2).ardour", text);
    const Plan plan = analyseProject(session, -12);
    ASSERT_EQ(plan.rows.size(), 4u);
    const double peaks[] = {0.5, 0.25, 0.125, 0.0625};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(plan.rows[i].peak, decibels(peaks[i]), 1e-6) << plan.rows[i].name.toStdString();

    // Ardour lists every .ardour file of the folder as a snapshot of the
    // session: the copy is one more, and plays the same audio.
    const auto [count, copy] = applyProject(snapshot, -12);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(copy, s.path("Band/Live Take (mix 2) - Trimly -12.ardour"));
    for (const Row& r : analyseProject(copy, -12).rows)
        EXPECT_NEAR(r.peak, -12, 1e-4) << r.name.toStdString();
}

TEST(ArdourPlan, MeasuresTheChannelsOfARegionAsOneForLoudness)
{
    // A stereo region of two mono files has the loudness of the same audio
    // in one stereo file, each channel at its source's gain.
    testkit::Scratch s;
    const auto left = fixtures::notes(3 * ardourkit::rate, 1, ardourkit::rate);
    auto right = fixtures::notes(3 * ardourkit::rate + 100, 1, ardourkit::rate);
    right.erase(right.begin(), right.begin() + 100);
    std::vector<float> both;
    for (size_t i = 0; i < left.size(); ++i)
        both.insert(both.end(), {left[i], right[i] * 0.5f});
    const QString sounds = ardourkit::soundFolder(s, "Song");
    fixtures::writeSndfile(sounds + "/Pad%L.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, ardourkit::rate, 1, left);
    fixtures::writeSndfile(sounds + "/Pad%R.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, ardourkit::rate, 1, right);
    fixtures::writeSndfile(s.folder("Stems") + "/Pad.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, ardourkit::rate, 2, both);
    const Writer w(7003);
    const QString session = s.file("Song/Song.ardour",
                                   w.session(w.source("1", "Pad%L.wav") + w.source("2", "Pad%R.wav", "0.5"),
                                             w.playlist("p", "Pad.1", w.region("r", {"1", "2"}, 0, 3)),
                                             w.track("10", "Pad", "p", "Pad.1", "0.5")));
    Context loudness;
    loudness.measure = Measure::loudness;
    const Row track = analyseProject(session, -23, 6, loudness).rows.at(0);
    const Row stems = analyseProject(s.path("Stems"), -23, 6, loudness).rows.at(0);
    EXPECT_NEAR(track.peak, stems.peak, 0.01);   // in LUFS
}

TEST(ArdourPlan, GivesTheSameRowsAndBytesOneAtATimeAndAtOnce)
{
    testkit::Scratch s;
    testkit::expectSameOneAtATimeAndAtOnce(rulesSession(s, 7003), -12);
}

TEST(ArdourWrite, AddsTheScaleAmplitudeARegionLacks)
{
    testkit::Scratch s;
    const Writer w(7003);
    ardourkit::tone(ardourkit::soundFolder(s, "Song") + "/half.wav", 1, 0.5f);
    const QString region = w.region("r", {"1"}, 0, 1).remove(" scale-amplitude=\"1\"");
    const QString session = s.file("Song/Song.ardour", w.session(w.source("1", "half.wav"), w.playlist("p", "Vox.1", region),
                                                                 w.track("10", "Vox", "p", "Vox.1", "1")));
    const QByteArray before = testkit::readAll(session);
    const auto [count, copy] = applyProject(session, -12);
    ASSERT_EQ(count, 1);
    const QByteArray added = " scale-amplitude=\"" + ardour::gainText(linear(-12) / 0.5) + "\"";
    const qsizetype at = before.indexOf(" channels=\"1\"") + 13;
    EXPECT_EQ(testkit::readAll(copy), QByteArray(before).insert(at, added).replace("value=\"1\"/>\n      </Processor>\n      <Processor id=\"10m\"",
              "value=\"" + ardour::gainText(0.5 / linear(-12)) + "\"/>\n      </Processor>\n      <Processor id=\"10m\""));
}

TEST(ArdourText, WritesGainsAsArdourDoesAndReadsItsTimes)
{
    // Ardour keeps gains as floats and writes them with 17 digits.
    EXPECT_EQ(ardour::gainText(1), "1");
    EXPECT_EQ(ardour::gainText(0.5), "0.5");
    EXPECT_EQ(ardour::gainText(0.3), "0.30000001192092896");
    EXPECT_EQ(ardour::gainText(0.15423546731472015), "0.15423546731472015");
    EXPECT_EQ(ardour::gainText(8.765838623046875), "8.765838623046875");

    struct Case { const char* text; std::optional<double> seconds; };
    const Case cases[] = {
        {"48000", 1}, {"24000", 0.5}, {"a282240000", 1}, {"a141120000@a0", 0.5}, {"a0@a519915480", 0},
        {"b1920@b0", std::nullopt}, {"", std::nullopt}, {"-5", std::nullopt}, {"a", std::nullopt}, {"12x", std::nullopt},
        {"a99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ardour::secondsOf(c.text, 48000, 282240000), c.seconds);
    }
    EXPECT_EQ(ardour::secondsOf("a1000", 48000, 0), std::nullopt);
    EXPECT_EQ(ardour::secondsOf("1000", 0, 282240000), std::nullopt);
}

TEST(ArdourPlan, RefusesWhatIsNoSessionOfArdour3OrLater)
{
    testkit::Scratch s;
    const QString notSession = "This is not a readable Ardour session.";
    struct Case { QByteArray text; QString error; };
    const Case cases[] = {
        {"<Project version=\"7003\"/>", notSession},
        {"<Session version=\"2.0.0\"/>", "This session was saved by Ardour 2. Open it in Ardour 3 or later and save it first."},
        {"<Session/>", "This session was saved by Ardour 2. Open it in Ardour 3 or later and save it first."},
        {"<Session version=\"7003\">\n  <Routes>\n  </Route>\n</Session>",
         "This is not a readable Ardour session: Start-end tags mismatch (line 3, column 5)."},
        {"<Session version=\"7003\" name=\"K\xF6ln\"/>", notSession},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(errorOf([&] { analyseProject(s.file("a.ardour", c.text), -12); }), c.error);
    }
    // The reasons in Turkish, through the command line.
    const Writer w(7003);
    const QString session = s.file("Tr/Song.ardour", w.session({}, w.playlist("p", "Vox.1", ""),
                                                                    w.track("10", "Vox", "p", "Vox.1", "1", {}, "Off", {}).replace("active=\"1\"", "active=\"0\"")));
    const auto run = testkit::runTrimly({"--plan", session, "-12"}, testkit::turkish());
    EXPECT_EQ(run.out, "Vox kanal etkin değil, dokunulmadı\n");
}
