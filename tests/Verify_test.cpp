// The proof of every written copy, and targets by true peak and loudness.
#include "Context.h"
#include "Engine.h"
#include "Files.h"
#include "Verify.h"
#include "AudioFixtures.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>
#include <sndfile.h>

#include <cmath>
#include <gtest/gtest.h>

using namespace trimly;
using testkit::errorOf;

namespace {

// A mono 1 kHz sine at `dbfs` peak, `seconds` long, at 48 kHz, as 32-bit float.
void sine(const testkit::Scratch& s, const QString& name, double dbfs, double seconds = 3)
{
    const auto frames = size_t(seconds * 48000);
    std::vector<float> x(frames);
    const double a = std::pow(10.0, dbfs / 20);
    for (size_t i = 0; i < frames; ++i)
        x[i] = float(a * std::sin(2 * M_PI * 1000 * double(i) / 48000));
    fixtures::writeSndfile(s.path(name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, x);
}

QString reaperProject(const testkit::Scratch& s)
{
    const QString text = "<REAPER_PROJECT 0.1\n"
                         "  <TRACK\n    NAME Lead\n    VOLPAN 1 0 -1 -1 1\n"
                         "    <ITEM\n      LENGTH 3\n      VOLPAN 1 0 1 -1\n      <SOURCE WAVE\n        FILE \"a.wav\"\n      >\n    >\n"
                         "    <ITEM\n      LENGTH 3\n      VOLPAN 0.5 0 1 -1\n      <SOURCE WAVE\n        FILE \"b.wav\"\n      >\n    >\n"
                         "  >\n"
                         "  <TRACK\n    NAME Bus\n    VOLPAN 0.5 0 -1 -1 1\n    AUXRECV 0 3 0.8 0 0 0 0 0 0 -1:U 0 -1 ''\n  >\n"
                         ">\n";
    return s.file("Mix.rpp", text.toUtf8());
}

Context measuring(Measure measure)
{
    Context c;
    c.measure = measure;
    return c;
}

} // namespace

TEST(Proof, ProvesCopiesOfEveryKindItWrites)
{
    testkit::Scratch s;
    sine(s, "a.wav", -6);
    sine(s, "b.wav", -3);
    const QString project = reaperProject(s);
    const QByteArray before = testkit::readAll(project);
    for (const Measure m : {Measure::peak, Measure::truePeak, Measure::loudness}) {
        SCOPED_TRACE(int(m));
        const Applied applied = applyAndVerify(project, -18, 6, measuring(m));
        EXPECT_EQ(applied.count, 1);
        EXPECT_EQ(applied.faults, std::vector<QString>());
    }
    EXPECT_EQ(testkit::readAll(project), before);

    const QString stems = s.folder("Stems");
    sine(s, "Stems/Kick.wav", -1);
    sine(s, "Stems/Pad.wav", -30);
    const Applied folder = applyAndVerify(stems, -12, 6, Context{});
    EXPECT_EQ(folder.count, 2);
    EXPECT_EQ(folder.faults, std::vector<QString>());
}

TEST(Proof, FindsAPlantedFault)
{
    // The write is made to alter one value: the proof names the track, what it
    // expected and what it found, and the copy stays for inspection.
    testkit::Scratch s;
    sine(s, "a.wav", -6);
    sine(s, "b.wav", -3);
    const QString project = reaperProject(s);
    struct Case { const char* what; QByteArray from, to; QString fault; };
    const Case cases[] = {
        {"an item volume", "      VOLPAN 0.", "      VOLPAN 0.9", "Proof failed for “Lead”: its level should be -18.00 dB, is "},
        {"a send level", "AUXRECV 0 3 ", "AUXRECV 0 3 1", "Proof failed for “Lead”: a pre-fader send should be "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alterCopiesForTesting([&](QByteArray bytes) { return bytes.replace(c.from, c.to); });
        const Applied applied = applyAndVerify(project, -18, 6, Context{});
        alterCopiesForTesting({});
        ASSERT_EQ(applied.faults.size(), 1u);
        EXPECT_TRUE(applied.faults[0].startsWith(c.fault)) << applied.faults[0].toStdString();
        EXPECT_TRUE(QFile::exists(applied.path));
        QFile::remove(applied.path);
    }

    // A copy the proof cannot read: the reading error, the copy under its
    // name for inspection, no staging file left.
    alterCopiesForTesting([](QByteArray bytes) { return bytes.replace("<REAPER_PROJECT", "<NOT_A_PROJECT"); });
    const QString error = errorOf([&] { applyAndVerify(project, -18, 6, Context{}); });
    alterCopiesForTesting({});
    EXPECT_EQ(error, "This is not a readable REAPER project.");
    EXPECT_TRUE(QFile::exists(s.path("Mix - Trimly -18.rpp")));
    QStringList left = QDir(s.path(".")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, QStringList({"Mix - Trimly -18.rpp", "Mix.rpp", "a.wav", "b.wav"}));
}

TEST(Measures, PlanLoudnessTargetsOfFoldersAndProjects)
{
    testkit::Scratch s;
    // A 1 kHz sine at -6 dBFS peak reads about -9 LUFS (mono: -6 - 3.01).
    const QString stems = s.folder("Stems");
    sine(s, "Stems/Vox.wav", -6);
    const Plan folder = analyseProject(stems, -18, 12, measuring(Measure::loudness));
    ASSERT_EQ(folder.rows.size(), 1u);
    EXPECT_NEAR(folder.rows[0].peak, -9, 0.2);   // the row's level, in LUFS
    EXPECT_NEAR(decibels(folder.rows[0].k), -18 - folder.rows[0].peak, 1e-9);

    // A track of two items, one at half volume: both regions count as one programme.
    sine(s, "a.wav", -6);
    sine(s, "b.wav", -6);
    const Plan project = analyseProject(reaperProject(s), -18, 6, measuring(Measure::loudness));
    const Row& lead = project.rows.at(0);
    EXPECT_NEAR(lead.peak, folder.rows[0].peak + 10 * std::log10((1 + 0.25) / 2), 0.1);
    EXPECT_NEAR(decibels(lead.k), -18 - lead.peak, 1e-9);

    // Raised to -3 LUFS, the sine (true peak -6 dBTP) would peak at about 0 dBTP:
    // held at -1 dBTP, and said so.
    const Plan held = analyseProject(stems, -3, 12, measuring(Measure::loudness));
    EXPECT_TRUE(held.rows[0].limited);
    EXPECT_EQ(held.rows[0].note, "the true peak would pass -1 dBTP");
    EXPECT_NEAR(decibels(held.rows[0].k), 5, 0.1);
    EXPECT_FALSE(analyseProject(stems, -12, 12, measuring(Measure::loudness)).rows[0].note);
}

TEST(Measures, NameTheCopyAfterTheMeasure)
{
    testkit::Scratch s;
    const QString stems = s.folder("Stems");
    sine(s, "Stems/Vox.wav", -6);
    struct Case { QStringList options; QString name; };
    const Case cases[] = {
        {{}, "Stems - Trimly -18"},
        {{"--measure", "peak"}, "Stems - Trimly -18 (2)"},
        {{"--measure", "loudness"}, "Stems - Trimly -18 LUFS"},
        {{"--measure", "true-peak"}, "Stems - Trimly -18 dBTP"},
    };
    for (const Case& c : cases) {
        const auto run = testkit::runTrimly(QStringList{"--apply", stems, "-18"} + c.options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "1 " + s.path(c.name) + "\n");
    }
    const auto bad = testkit::runTrimly({"--plan", stems, "-18", "--measure", "rms"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "--measure takes peak, true-peak or loudness.\n");
}
