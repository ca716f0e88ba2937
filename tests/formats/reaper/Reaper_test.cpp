/*
 * Tests how REAPER projects are planned and how their text is rewritten. Small projects are put
 * together from strings with item() and source(), their sound comes from wav(), and the resulting
 * rows or bytes are compared exactly. A track's peak is the loudest of its takes, the samples in
 * the region played times the item and take volumes. The gain k that brings it to the target
 * multiplies the item volumes and divides the track's fader, so the mix keeps its balance while
 * the level ahead of the fader changes. Tracks for which that would not hold, such as folders,
 * buses and automated ones, must come out skipped.
 */
#include "Engine.h"
#include "formats/reaper/Reaper.h"
#include "AudioFixtures.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <gtest/gtest.h>

using namespace trimly;
using testkit::named;

using testkit::errorOf;

namespace {

// A mono float WAVE file at 1000 Hz whose samples are `level` except for
// `peak` at frame `at`.
void wav(const testkit::Scratch& s, const QString& name, float level, float peak = 0, int at = 0, int frames = 1000)
{
    std::vector<float> x(size_t(frames), level);
    // A peak of 0 stands for no peak, and the frame then keeps the common level.
    x[size_t(at)] = peak != 0 ? peak : level;
    // Names such as Audio/half.wav need their folder made first.
    QDir().mkpath(QFileInfo(s.path(name)).path());
    // At 1000 Hz a frame is a millisecond, so an SOFFS of 0.5 starts at frame 500 and the default
    // 1000 frames last exactly the item's LENGTH 1.
    fixtures::writeSndfile(s.path(name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1000, 1, x);
}


// The body goes after the LENGTH line and must bring its own line breaks and indentation.
QString item(const QString& body)
{
    return "    <ITEM\n      LENGTH 1\n" + body + "    >\n";
}

// The file name goes between the quotes as it is, backslashes included, so Windows paths reach the
// parser unchanged.
QString source(const QString& type, const QString& file)
{
    return "      <SOURCE " + type + "\n        FILE \"" + file + "\"\n      >\n";
}

} // namespace

TEST(ReaperPlan, RefusesWhatIsNotAReaperProject)
{
    testkit::Scratch s;
    const QString expected = "This is not a readable REAPER project.";
    // In turn: an empty file, a blank before the root, a byte order mark before it, a byte that is
    // not UTF-8, a root word cut short and a different root. They share one message, whichever
    // check turns them down.
    const QByteArray bad[] = {"", " <REAPER_PROJECT\n>", "\xEF\xBB\xBF<REAPER_PROJECT\n>", "<REAPER_PROJECT \xFF\n>",
                              "<REAPER_PROJEC", "<ITEM\n>"};
    for (const QByteArray& bytes : bad) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_EQ(errorOf([&] { analyseProject(s.file("a.rpp", bytes), -12); }), expected);
        QFile::remove(s.path("a.rpp"));
    }
    // A project without tracks is valid and gives an empty plan, not an error.
    EXPECT_TRUE(analyseProject(s.file("empty.rpp", "<REAPER_PROJECT 0.1\n>\n"), -12).rows.empty());
}

TEST(ReaperPlan, ReadsTracksItemsAndTakes)
{
    testkit::Scratch s;
    wav(s, "Audio/half.wav", 0.1f, 0.5f, 500);
    wav(s, "Audio/quarter.wav", 0.25f);
    wav(s, "silent.wav", 0.0f);
    // The tracks cover one case each. Their order matters, because a row's uid is the track's
    // position counted from 0, and tracks that are not listed still use up a number.
    const QString text =
        "<REAPER_PROJECT 0.1 \"7.0\"\n"
        "  <TRACK\n    NAME Midi\n" + item("      <SOURCE MIDI\n        HASDATA 1\n      >\n") + "  >\n"
        "  <TRACK\n    NAME Mixed\n" + item(source("WAVE", "Audio/half.wav")) +
        item("      <SOURCE MIDI\n      >\n") + "  >\n"
        "  <TRACK\n    VOLPAN 2 0 -1 -1 1\n" +
        item("      VOLPAN -0.5 0 -0.5 -1\n" + source("WAVE", "Audio\\half.wav") +
             "      TAKE\n      TAKEVOLPAN 0 -2 -1\n" + source("WAVE", "Audio/quarter.wav")) + "  >\n"
        "  <TRACK\n    NAME Muted\n" + item("      MUTE 1 0\n" + source("WAVE", "Audio/half.wav")) + "  >\n"
        "  <TRACK\n    NAME Drive\n" + item(source("FLAC", "C:\\Audio\\gone.wav")) + "  >\n"
        "  <TRACK\n    NAME Quiet\n" + item(source("WAVE", "silent.wav")) + "  >\n"
        "  <TRACK\n    NAME Down\n    VOLPAN 0 0 -1 -1 1\n" + item(source("WAVE", "Audio/quarter.wav")) + "  >\n"
        "  <TRACK\n    NAME Region\n" +
        item("      SOFFS 0.6\n      PLAYRATE 0.5\n" + source("WAVE", "Audio/half.wav")) + "  >\n"
        "  <TRACK\n    NAME Section\n" +
        item("      SOFFS 0.6\n      <SOURCE SECTION\n        LENGTH 0.1\n" + source("WAVE", "Audio/half.wav") + "      >\n") +
        "  >\n"
        "  <TRACK\n    NAME Video only, not listed\n" + item(source("VIDEO", "clip.mp4")) + "  >\n"
        "  <TRACK\n    NAME Envelope\n    <VOLENV2\n      ACT 1 -1\n      PT 0 1 0\n    >\n" +
        item(source("WAVE", "Audio/half.wav")) + "  >\n"
        "  <TRACK\n    NAME \"Take envelope\"\n" +
        item(source("WAVE", "Audio/half.wav") + "      <VOLENV\n        ACT 1\n        PT 0 1\n      >\n") + "  >\n"
        "  <TRACK\n    NAME Empty\n  >\n"
        ">\n";
    const QString path = s.file("Song.rpp", text.toUtf8());
    const Plan plan = analyseProject(path, -12);
    QStringList names;
    for (const Row& r : plan.rows)
        names << r.name + "|" + r.uid + "|" + r.skip.value_or("");
    // The uids jump from 0 to 1 and from 8 to 10: the tracks with only MIDI or only video, and the
    // empty one at the end, give no row. The track without a NAME is shown as Track 3, counted
    // from 1, although its uid is 2.
    EXPECT_EQ(names.join('\n').toStdString(), QStringList({
                         "Mixed|1|contains MIDI or other non-audio items, left untouched",
                         "Track 3|2|",
                         "Muted|3|no audio or silent, left untouched",
                         "Drive|4|audio file missing or unreadable, left untouched",
                         "Quiet|5|no audio or silent, left untouched",
                         "Down|6|fader fully down, left untouched",
                         "Region|7|",
                         "Section|8|",
                         "Envelope|10|has volume automation, left untouched",
                         "Take envelope|11|has a take volume envelope, left untouched",
                     }).join('\n').toStdString());
    // Two takes: 0.5 * |-0.5| (item) * |-0.5| (first take) against 0.25 * 0.5 * 2 (second take).
    const Row& takes = named(plan, "Track 3");
    // The first take gives 0.125 and the second 0.25, and the louder one decides. Negative volumes
    // only flip the polarity, so their magnitude counts.
    EXPECT_NEAR(takes.peak, decibels(0.25), 1e-9);
    // The old fader is the linear value from the VOLPAN line, not decibels.
    EXPECT_EQ(takes.old, 2);
    // Region from 0.6 s for 0.5 x 1 s: frames 600..1099 are past the end, so the whole file counts.
    EXPECT_NEAR(named(plan, "Region").peak, decibels(0.5), 1e-6);
    // The 0.5 sits at frame 500, before the offset of 0.6 s. It is found only because the whole
    // file is measured for a SECTION source.
    EXPECT_NEAR(named(plan, "Section").peak, decibels(0.5), 1e-6);
}

TEST(ReaperPlan, MeasuresTheRegionAnItemPlays)
{
    testkit::Scratch s;
    wav(s, "a.wav", 0.1f, 0.9f, 100);
    const QString text = "<REAPER_PROJECT\n  <TRACK\n" +
                         item("      SOFFS 0.5\n      PLAYRATE 0.25\n" + source("WAVE", "a.wav")) + "  >\n>\n";
    // Playing for 1 s at rate 0.25 uses up 0.25 s of the file, and the region starts at SOFFS.
    const Plan plan = analyseProject(s.file("r.rpp", text.toUtf8()), -12);
    ASSERT_EQ(plan.rows.size(), 1u);
    EXPECT_NEAR(plan.rows[0].peak, decibels(0.1), 1e-6);   // frames 500..749 miss the 0.9 at 100
}

TEST(ReaperPlan, StopsTheFaderAtPlusTwelve)
{
    testkit::Scratch s;
    wav(s, "loud.wav", 1.0f);
    auto plan = [&](const QString& fader) {
        const QString text = "<REAPER_PROJECT\n  <TRACK\n    VOLPAN " + fader + " 0 -1 -1 1\n" +
                             item(source("WAVE", "loud.wav")) + "  >\n>\n";
        // The same name is written anew for each fader value, so the old project goes first.
        QFile::remove(s.path("l.rpp"));
        return analyseProject(s.file("l.rpp", text.toUtf8()), -6).rows.at(0);
    };
    // This fader is at +10 dB. A peak at 0 dB needs k = -6 for the target of -6, which would push
    // the fader to +16; it stops at +12, so k is only 10 - 12 = -2 dB.
    const Row below = plan("3.1622776601683795");
    EXPECT_TRUE(below.limited);
    EXPECT_NEAR(below.k, 3.1622776601683795 / reaper::faderCeiling, 1e-12);
    EXPECT_NEAR(below.fresh, reaper::faderCeiling, 1e-12);
    // 4 is about +12.04 dB, already above the ceiling. The fader is not pulled down to it: k stays
    // 1 and the row is still marked as limited.
    const Row above = plan("4");
    EXPECT_TRUE(above.limited);
    EXPECT_EQ(above.k, 1);
    // From 0 dB the fader has to rise by 6, well below the ceiling, so k gets its full -6 dB.
    const Row free = plan("1");
    EXPECT_FALSE(free.limited);
    EXPECT_NEAR(decibels(free.k), -6, 1e-9);
}

TEST(ReaperPlan, LeavesTracksThatOthersPlayThroughUntouched)
{
    // A folder parent's fader carries its children; a track that receives
    // sends carries what they send. Raising either fader would make the mix
    // louder, so only tracks that nothing plays through are adjusted.
    testkit::Scratch s;
    wav(s, "a.wav", 0.5f);
    // The first number of AUXRECV is the sending track counted from 0, so Bus receives from Child
    // and Return from Folder. Child sends and does not receive, which leaves it free to be
    // adjusted.
    const QString text = "<REAPER_PROJECT\n"
                         "  <TRACK\n    NAME Folder\n    ISBUS 1 1\n" + item(source("WAVE", "a.wav")) + "  >\n"
                         "  <TRACK\n    NAME Child\n    ISBUS 2 -1\n" + item(source("WAVE", "a.wav")) + "  >\n"
                         "  <TRACK\n    NAME Bus\n    AUXRECV 1 0 1 0 0 0 0 0 0 -1:U 0 -1 ''\n" +
                         item(source("WAVE", "a.wav")) + "  >\n"
                         "  <TRACK\n    NAME Return\n    AUXRECV 0 0 1 0 0 0 0 0 0 -1:U 0 -1 ''\n  >\n"
                         "  <TRACK\n    NAME \"Silent folder\"\n    ISBUS 1 1\n" + item(source("WAVE", "none.wav")) + "  >\n"
                         "  <TRACK\n    NAME Plain\n    ISBUS 0 0\n" + item(source("WAVE", "a.wav")) + "  >\n"
                         ">\n";
    const QString path = s.file("Routed.rpp", text.toUtf8());
    const QString through = "other tracks play through its fader, left untouched";
    const Plan plan = analyseProject(path, -12);
    QStringList rows;
    for (const Row& r : plan.rows)
        rows << r.name + "|" + r.skip.value_or("");
    // Return has no items and gives no row. For the silent folder the missing audio is the reason
    // shown, ahead of the routing.
    EXPECT_EQ(rows, QStringList({"Folder|" + through, "Child|", "Bus|" + through,
                                 "Silent folder|audio file missing or unreadable, left untouched", "Plain|"}));

    const auto [count, out] = applyProject(path, -12);
    EXPECT_EQ(count, 2);
    // Only Child and Plain gain VOLPAN lines (fader and item); nothing else changes.
    const QString written = QString::fromUtf8(testkit::readAll(out));
    QStringList lines = written.split('\n');
    lines.removeIf([](const QString& l) { return l.trimmed().startsWith("VOLPAN"); });
    // With the VOLPAN lines taken out the text must match exactly, so this also shows that the
    // sends with mode 0 are not rewritten.
    EXPECT_EQ(lines, text.split('\n'));
    EXPECT_EQ(written.count("VOLPAN"), 4);
    auto track = [&](const QString& name) {   // from its name to its closing line
        // The inserted fader line goes above NAME, so this slice shows the VOLPAN line of the
        // item; the faders are covered by the total of 4.
        const qsizetype a = written.indexOf("NAME " + name);
        return written.mid(a, written.indexOf("\n  >\n", a) - a);
    };
    EXPECT_FALSE(track("Folder").contains("VOLPAN"));
    EXPECT_FALSE(track("Bus").contains("VOLPAN"));
    EXPECT_TRUE(track("Plain").contains("VOLPAN"));

    // The command line gives the same reason in Turkish, after a track name that is left as it is.
    const auto turkish = testkit::runTrimly({"--plan", path, "-12"}, testkit::turkish());
    EXPECT_TRUE(turkish.out.startsWith(QString::fromUtf8("Folder başka kanallar bunun fader'ından geçiyor, dokunulmadı\n")))
        << turkish.out.toStdString();
}

TEST(ReaperWrite, EditsVolumesInPlaceAndInsertsMissingLines)
{
    testkit::Scratch s;
    wav(s, "kick.wav", 0.5f);
    wav(s, "snare.wav", 0.125f);
    // The whole case runs once for each line ending, since the inserted lines have to use the one
    // the project has.
    for (const QString eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol == "\n" ? "LF" : "CR LF");
        // Kick: no fader line, two items without VOLPAN; Snare: fader and item lines,
        // pre-fader sends to Bus (one with mode 0, untouched); Bus is skipped yet rewritten.
        QString text =
            "<REAPER_PROJECT 0.1\n"
            "  <TRACK\n"
            "    NAME Kick\n"
            "    <ITEM\n      LENGTH 1\n" + source("WAVE", "kick.wav") + "    >\n"
            "    <ITEM\n      LENGTH 1\n" + source("WAVE", "kick.wav") + "    >\n"
            "  >\n"
            "  <TRACK\n"
            "    NAME Snare\n"
            "    VOLPAN 0.5 0.2 -1 -1 1\n"
            "    <ITEM\n      LENGTH 1\n      VOLPAN -0.5 0 0.8 -1\n" + source("WAVE", "snare.wav") + "    >\n"
            "  >\n"
            "  <TRACK\n"
            "    NAME Bus\n"
            "    VOLPAN 0 0 -1 -1 1\n"
            "    AUXRECV 1 3 1 0 0 0 0 0 0 -1:U 0 -1 ''\n"
            "    AUXRECV 1 0 1 0 0 0 0 0 0 -1:U 0 -1 ''\n"
            "    AUXRECV 0 1 0.25 0 0 0 0 0 0 -1:U 0 -1 ''\n"
            "    <ITEM\n      LENGTH 1\n" + source("WAVE", "kick.wav") + "    >\n"
            "  >\n"
            ">\n";
        // The text is written with plain line feeds and converted as a whole; the same is done to
        // the expected text below.
        text.replace("\n", eol);
        const QString path = s.file("Mix.rpp", text.toUtf8());
        const QByteArray original = testkit::readAll(path);

        const auto [count, out] = applyProject(path, -12);
        // Kick and Snare count. Bus does not, although its AUXRECV lines change, because those
        // follow the gain of the tracks that send to it.
        EXPECT_EQ(count, 2);
        EXPECT_EQ(out, s.path("Mix - Trimly -12.rpp"));
        EXPECT_EQ(testkit::readAll(path), original);
        // Kick: peak 0.5 -> k = 0.50238, fader 1.99054. Snare: 0.125 * |-0.5| (item) * 0.8
        // (first take) -> k = 5.02377, fader 0.5 / k, item -0.5 * k, its send 1 / k.
        // The Kick send at 0.25 becomes 0.25 / k of the Kick.
        QString expected =
            "<REAPER_PROJECT 0.1\n"
            "  <TRACK\n"
            "    VOLPAN 1.9905358527675 0 -1 -1 1\n"
            "    NAME Kick\n"
            "    <ITEM\n      VOLPAN 0.50237728630192 0 1 -1\n      LENGTH 1\n" + source("WAVE", "kick.wav") + "    >\n"
            "    <ITEM\n      VOLPAN 0.50237728630192 0 1 -1\n      LENGTH 1\n" + source("WAVE", "kick.wav") + "    >\n"
            "  >\n"
            "  <TRACK\n"
            "    NAME Snare\n"
            "    VOLPAN 0.099526792638374 0.2 -1 -1 1\n"
            "    <ITEM\n      LENGTH 1\n      VOLPAN -2.5118864315096 0 0.8 -1\n" + source("WAVE", "snare.wav") + "    >\n"
            "  >\n"
            "  <TRACK\n"
            "    NAME Bus\n"
            "    VOLPAN 0 0 -1 -1 1\n"
            "    AUXRECV 1 3 0.19905358527675 0 0 0 0 0 0 -1:U 0 -1 ''\n"
            "    AUXRECV 1 0 1 0 0 0 0 0 0 -1:U 0 -1 ''\n"
            "    AUXRECV 0 1 0.49763396319187 0 0 0 0 0 0 -1:U 0 -1 ''\n"
            "    <ITEM\n      LENGTH 1\n" + source("WAVE", "kick.wav") + "    >\n"
            "  >\n"
            ">\n";
        expected.replace("\n", eol);
        // A send taken before the fader hears the item gain but not the fader that makes up for
        // it, so it is divided by the sender's k. A send with mode 0 hears both and needs no
        // change. New numbers have 14 significant digits, and other values on a changed line keep
        // their wording, such as the pan of 0.2.
        EXPECT_EQ(QString::fromUtf8(testkit::readAll(out)), expected);

        // Nothing is replaced: the second apply picks the next name.
        EXPECT_EQ(applyProject(path, -12).second, s.path("Mix - Trimly -12 (2).rpp"));
        // The next round has to find these names free, or its copies would be numbered
        // differently.
        QFile::remove(s.path("Mix - Trimly -12.rpp"));
        QFile::remove(s.path("Mix - Trimly -12 (2).rpp"));
        QFile::remove(path);
    }
}

TEST(ReaperWrite, LeavesSkippedAndUnchangedTracksAlone)
{
    testkit::Scratch s;
    // The peak is already at the target, so k would be 1 and there is nothing to write into this
    // track.
    wav(s, "on.wav", float(linear(-12)));
    // The text ends without a line break, and the copy must not gain one.
    const QString text = "<REAPER_PROJECT\n  <TRACK\n    VOLPAN 1 0 -1 -1 1\n" + item(source("WAVE", "on.wav")) +
                         "  >\n  <TRACK\n" + item(source("WAVE", "gone.wav")) + "  >\n>";
    const QString path = s.file("Same.rpp", text.toUtf8());
    const auto [count, out] = applyProject(path, -12);
    // A count of 0 is no error: a copy is still written, equal to the project byte for byte.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(testkit::readAll(out), testkit::readAll(path));
}

TEST(ReaperPlan, ReadsAHundredMegabyteLine)
{
    testkit::Scratch s;
    wav(s, "a.wav", 0.5f);
    // One line of 100 million characters, which must pass through the reader and the writer
    // unharmed.
    const QByteArray notes = "    <NOTES\n      |" + QByteArray(100 * 1000 * 1000, 'x') + "\n    >\n";
    const QByteArray text = "<REAPER_PROJECT\n  <TRACK\n" + notes + item(source("WAVE", "a.wav")).toUtf8() + "  >\n>\n";
    const QString path = s.file("Big.rpp", text);
    const auto [count, out] = applyProject(path, -12);
    EXPECT_EQ(count, 1);
    const QByteArray written = testkit::readAll(out);
    // The copy grows by exactly the two inserted lines, the fader and the item volume, so nothing
    // was cut from the long line or added elsewhere.
    EXPECT_EQ(written.size(), text.size() + QByteArray("    VOLPAN 1.9905358527675 0 -1 -1 1\n      VOLPAN 0.50237728630192 0 1 -1\n").size());
    EXPECT_TRUE(written.contains(notes));
}

TEST(ReaperWrite, RefusesACopyLargerThanAProjectIsRead)
{
    // A project of the largest size read plans; its copy, two lines longer,
    // could not be read back: the apply is refused and writes nothing.
    testkit::Scratch s;
    wav(s, "a.wav", 0.5f);
    const QByteArray track = "  <TRACK\n" + item(source("WAVE", "a.wav")).toUtf8() + "  >\n";
    const QByteArray head = "<REAPER_PROJECT\n" + track + "  <NOTES\n    |";
    const QByteArray tail = "\n  >\n>\n";
    // The filler makes the project exactly projectLimit bytes long, the largest size that is still
    // accepted.
    const QString path = s.file("Full.rpp", head + QByteArray(reaper::projectLimit - head.size() - tail.size(), 'x') + tail);
    // Shows that the size itself is no obstacle to reading, so the refusal that follows is about
    // the copy.
    EXPECT_EQ(analyseProject(path, -12).rows.size(), 1u);
    EXPECT_EQ(errorOf([&] { applyProject(path, -12); }), tooLargeMessage());
    QStringList names = QDir(s.path()).entryList(QDir::Files | QDir::Hidden);
    // A plain sort puts capitals before small letters, so the F comes first whatever order the
    // listing had.
    names.sort();
    EXPECT_EQ(names, QStringList({"Full.rpp", "a.wav"}));
}

TEST(ReaperPlan, NeverWaitsOnAPipe)
{
    // A pipe as an item's file is unreadable audio; as the project itself, no project.
    testkit::Scratch s;
    // Opening a pipe for reading normally waits for a writer, and here none ever comes, so both
    // runs would hang if they tried.
    ASSERT_EQ(::mkfifo(QFile::encodeName(s.path("pipe.wav")).constData(), 0666), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(s.path("pipe.rpp")).constData(), 0666), 0);
    const QString text = "<REAPER_PROJECT\n  <TRACK\n    NAME Pipe\n" + item(source("WAVE", "pipe.wav")) + "  >\n>\n";
    const QString path = s.file("p.rpp", text.toUtf8());
    const auto plan = testkit::runTrimly({"--plan", path, "-12"}, {}, 20000);
    EXPECT_EQ(plan.out, "Pipe audio file missing or unreadable, left untouched\n");
    const auto project = testkit::runTrimly({"--plan", s.path("pipe.rpp"), "-12"}, {}, 20000);
    // An unreadable audio file only marks its row, while an unreadable project ends the run with
    // status 1 and a message on the error stream.
    EXPECT_EQ(project.status, 1);
    EXPECT_EQ(project.err, testkit::errorLine(s.path("pipe.rpp"), "This is not a readable REAPER project.\n"));
}

TEST(ReaperPlan, KeepsTheRegionsOfHundredsOfFilesApart)
{
    // Hundreds of files, each played over the same span by two tracks, its
    // own and another: regions of different files never merge, however many
    // files the project names (their table grows and moves meanwhile).
    testkit::Scratch s;
    const int files = 600;
    // Each file has its own level, from 0.0005 to 0.3. Even the two loudest neighbours differ by
    // about 0.014 dB, far more than the tolerance, so a mixed-up file would be noticed.
    auto level = [](int file) { return 0.0005 * (file + 1); };
    auto name = [](int file) { return "f" + QString::number(file) + ".wav"; };
    QString text = "<REAPER_PROJECT\n";
    for (int t = 0; t < files; ++t) {
        // A file is constant over its 100 frames, so its peak does not depend on which part is
        // played and only the choice of file is tested.
        wav(s, name(t), float(level(t)), 0, 0, 100);
        text += "  <TRACK\n    NAME T" + QString::number(t) + "\n" + item("      LENGTH 0.05\n" + source("WAVE", name(t))) +
                item("      LENGTH 0.05\n" + source("WAVE", name(t * 7 % files))) + "  >\n";
    }
    text += ">\n";
    // T1, for example, plays f1 at 0.001 and f7 at 0.004 and must report 0.004. As 7 and 600 share
    // no factor, each file is the second one exactly once; for T0, T100 and so on up to T500 it is
    // the track's own file.
    const Plan plan = analyseProject(s.file("Wide.rpp", text.toUtf8()), -12);
    ASSERT_EQ(plan.rows.size(), size_t(files));
    for (int t = 0; t < files; ++t)
        ASSERT_NEAR(plan.rows[size_t(t)].peak, decibels(std::max(level(t), level(t * 7 % files))), 1e-4) << t;
}

TEST(ReaperPlan, NeverMeasuresAnotherFileThanTheOneNamed)
{
    // A NUL in a path would end it early for the system: "a.wav\0b" is not a.wav.
    testkit::Scratch s;
    wav(s, "a.wav", 0.5f);
    // The NUL is added as a one-byte array, because joining a plain string literal would stop at
    // it and lose the rest of the name.
    const QByteArray text = "<REAPER_PROJECT\n  <TRACK\n    NAME Nul\n    <ITEM\n      LENGTH 1\n      <SOURCE WAVE\n"
                            "        FILE \"a.wav" + QByteArray(1, '\0') + "b\"\n      >\n    >\n  >\n>\n";
    const Plan plan = analyseProject(s.file("n.rpp", text), -12);
    ASSERT_EQ(plan.rows.size(), 1u);
    EXPECT_EQ(plan.rows[0].skip, "audio file missing or unreadable, left untouched");
}

TEST(ReaperPlan, FindsTheMediaOfAProjectMovedFromAnotherComputer)
{
    // Paths written on other computers lead nowhere here; the one file of
    // that name in the project's folder, a folder just inside it or the
    // recording folders is taken, never a guess between two.
    testkit::Scratch s;
    // The levels differ, so a row's peak tells which file was taken. The two dup.wav share one,
    // since neither may be chosen.
    wav(s, "Proj/chopin.wav", 0.1f);
    wav(s, "Proj/Media/sub/take.wav", 0.2f);
    wav(s, "Proj/Audio/beside.wav", 0.3f);
    wav(s, "Proj/Media/dup.wav", 0.4f);
    wav(s, "Proj/Other/dup.wav", 0.4f);
    wav(s, "Proj/x/y/deep.wav", 0.5f);
    struct Case {
        const char* track;
        const char* file;
        double peak;   // 0: missing
    };
    // Media is the recording folder named in the project and is searched in depth, so sub/take.wav
    // is found there. Audio is just one level down and is searched as well, but x/y is two levels
    // down and not a recording folder, so deep.wav stays missing.
    const Case cases[] = {
        {"Windows", "C:\\Users\\me\\Music\\chopin.wav", 0.1},
        {"Mac", "/Users/me/Proj/Media/sub/take.wav", 0.2},
        {"Just inside", "D:\\old\\beside.wav", 0.3},
        {"Relative", "Recorded/take.wav", 0.2},
        {"Two of that name", "C:\\dup.wav", 0},
        {"Too deep", "deep.wav", 0},
        {"Gone", "gone.wav", 0},
    };
    QString text = "<REAPER_PROJECT\n  RECORD_PATH \"Media\" \"\"\n";
    for (const Case& c : cases)
        text += QString("  <TRACK\n    NAME \"%1\"\n").arg(c.track) + item(source("WAVE", c.file)) + "  >\n";
    const Plan plan = analyseProject(s.file("Proj/song.rpp", (text + ">\n").toUtf8()), -12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        const Row& row = named(plan, c.track);
        if (c.peak == 0) {
            EXPECT_EQ(row.skip, audioMissingMessage());
        } else {
            // Checked before the peak, so a row that was skipped shows its reason in the failure.
            EXPECT_FALSE(row.skip) << row.skip->toStdString();
            EXPECT_NEAR(row.peak, decibels(c.peak), 1e-6);
        }
    }
}

TEST(ReaperPlan, GivesTheSameRowsAndBytesOneAtATimeAndAtOnce)
{
    // Many regions of a few files, shared between tracks, and a missing file.
    testkit::Scratch s;
    // Each item plays 1000 frames, starting at 0, 300, 600 or 900, so the loud frame at 100 falls
    // only into the first of these regions and the one at 3000 into none. Measuring whole files
    // instead of regions would give other peaks.
    wav(s, "a.wav", 0.1f, 0.9f, 100, 4000);
    wav(s, "b.wav", 0.2f, 0.4f, 3000, 4000);
    QString text = "<REAPER_PROJECT\n";
    for (int t = 0; t < 10; ++t) {
        text += "  <TRACK\n    NAME T" + QString::number(t) + "\n";
        // The sum t + i is 6 once in each of tracks 3 to 6, which gives these tracks one missing
        // file, while the others have none.
        for (int i = 0; i < 4; ++i)
            text += item("      SOFFS " + QString::number(0.3 * i) + "\n" +
                         source("WAVE", (t + i) % 7 == 6 ? "gone.wav" : (t + i) % 2 ? "a.wav" : "b.wav"));
        text += "  >\n";
    }
    text += ">\n";
    testkit::expectSameOneAtATimeAndAtOnce(s.file("Many.rpp", text.toUtf8()), -12);
}

TEST(ReaperPlan, ReadsItemLinesHoweverTheyAreSpacedQuotedOrWritten)
{
    // Item lines are passed over by their first bytes and split at once
    // when they are plain ASCII; every other way of writing them goes by the
    // full rules, and both must read the same. The file plays at 0.5, so the
    // peak tells the gain read.
    testkit::Scratch s;
    wav(s, "a.wav", 0.5f);
    struct Case { const char* lines; double gain; };
    // A gain of 1 means the line was ignored and 0 that the volume was read as zero. A line too
    // short for the take volume counts that one as 1.
    const Case cases[] = {
        {"      VOLPAN 0.5 0 1 -1\n", 0.5},
        {"\tVOLPAN\t0.5\t0\t1\t-1\r\n", 0.5},
        {"      VOLPAN   0.5  0 1 -1  \n", 0.5},
        {"      \"VOLPAN\" 0.5 0 1 -1\n", 0.5},
        {"      VOLPAN \"0.5\" 0 1 -1\n", 0.5},
        {"      VOLPAN 0.5 0 1 -1 \xC3\xA9\n", 0.5},
        {"\xC2\xA0     VOLPAN 0.5 0 1 -1\n", 0.5},
        {"      VOLPAN 0.5 0 0.5 -1\n", 0.25},                 // the first take's own volume
        {"      VOLPAN 0.5 0\n", 0.5},                          // too short to hold it
        {"      volpan 0.5 0 1 -1\n", 1},                       // not the key
        {"      VOLPANS 0.5 0 1 -1\n", 1},
        {"      VOLPAN \xCC\x81 0.5 0 1 -1\n", 1},              // a mark glues the blank before it to the word
        {"      VOLPAN\n", 0},                                  // a volume line without its value
        {"      PLAYRATE 2\n      LENGTH 0.5\n      VOLPAN 0.5\n", 0.5},
    };
    QString text = "<REAPER_PROJECT\n";
    // The tracks are named by index, because the lines under test hold tabs and line breaks and
    // would not do as names.
    for (size_t i = 0; i < std::size(cases); ++i)
        text += "  <TRACK\n    NAME T" + QString::number(i) + "\n" +
                item(QString::fromUtf8(cases[i].lines) + source("WAVE", "a.wav")) + "  >\n";
    text += ">\n";
    const Plan plan = analyseProject(s.file("Lines.rpp", text.toUtf8()), -12);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].lines);
        const Row& row = named(plan, "T" + QString::number(i));
        if (cases[i].gain == 0) {
            // A volume of zero silences the item, so the track is skipped for the same reason as
            // one with silent audio.
            EXPECT_EQ(row.skip.value_or(""), "no audio or silent, left untouched");
        } else {
            ASSERT_FALSE(row.skip) << row.skip->toStdString();
            // For the case with 0.5 on both item and take, the peak is 0.5 * 0.25 = 0.125, about
            // -18.06 dB.
            EXPECT_NEAR(row.peak, decibels(0.5 * cases[i].gain), 1e-6);
        }
    }
}
