// The proof of every written copy, and targets by true peak and loudness.
#include "Context.h"
#include "Engine.h"
#include "files/Place.h"
#include "Verify.h"
#include "AudioFixtures.h"
#include "KindsKit.h"
#include "TestKit.h"
#include "ZipFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace trimly;
using testkit::errorOf;

namespace {

using kinds::reaperProject;
using kinds::sine;

Context measuring(Measure measure)
{
    Context c;
    c.measure = measure;
    return c;
}

QStringList entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A 32-bit float WAVE file with every sample doubled (silence stays silent);
// other bytes as they are.
QByteArray doubledFloats(QByteArray bytes)
{
    if (!bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return bytes;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const qsizetype size = qsizetype(fixtures::le32(bytes, at + 4));
        if (bytes.mid(at, 4) == "data") {
            for (qsizetype i = at + 8; i + 4 <= std::min(bytes.size(), at + 8 + size); i += 4) {
                float x;
                std::memcpy(&x, bytes.constData() + i, 4);
                x *= 2;
                std::memcpy(bytes.data() + i, &x, 4);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return bytes;
}

// The fader change of one track in the folder's list in columns set to `value`.
QByteArray listedChange(QByteArray bytes, const QString& track, const QString& value)
{
    if (!bytes.startsWith("\xEF\xBB\xBFTrack;"))
        return bytes;
    const QRegularExpression row("^(\"" + QRegularExpression::escape(track) + "\";[^;]*;[^;]*;)[^;]*",
                                 QRegularExpression::MultilineOption);
    return QString::fromUtf8(bytes).replace(row, "\\1" + value).toUtf8();
}

// Alters the new copies while it lives.
struct Altering {
    explicit Altering(std::function<QByteArray(QByteArray)> alter) { alterCopiesForTesting(std::move(alter)); }
    ~Altering() { alterCopiesForTesting({}); }
};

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

TEST(Proof, FindsAFaultPlantedInTheCopyOfEveryKind)
{
    // The write is made to change one value in the copy: the proof names the
    // track, what it expected and what it found, as the tool's own fault (a
    // result, not an error about the input), and the copy it found at fault
    // stays at its output path for inspection.
    auto inArchive = [](const QString& entry, const char* pattern, const char* to) {
        return [=](QByteArray bytes) {
            return kinds::editEntry(bytes, entry, [&](const QByteArray& text) {
                return QString::fromUtf8(text).replace(QRegularExpression(pattern), to).toUtf8();
            });
        };
    };
    auto reaper = [](const testkit::Scratch& s) {
        sine(s, "a.wav", -6);
        sine(s, "b.wav", -3);
        return reaperProject(s);
    };
    auto stems = [](const testkit::Scratch& s) {
        kinds::stem(s, "Stems/Kick.wav", 0.5f);
        kinds::stem(s, "Stems/Room.wav", 0);   // silent: copied as it is
        return s.path("Stems");
    };
    struct Case {
        const char* what;
        std::function<QString(const testkit::Scratch&)> make;
        std::function<QByteArray(QByteArray)> alter;
        QString fault;
    };
    const Case cases[] = {
        {"a Studio One fader", kinds::studioSong, inArchive("Devices/audiomixer.xml", "gain=\"[^\"]*\"", "gain=\"1\""),
         "Proof failed for “Bass”: its fader should be 5.98 dB, is 0.00 dB."},
        {"a REAPER item volume", reaper, [](QByteArray b) { return b.replace("      VOLPAN 0.", "      VOLPAN 0.9"); },
         "Proof failed for “Lead”: its level should be -12.00 dB, is -3.68 dB."},
        {"a REAPER send level", reaper, [](QByteArray b) { return b.replace("AUXRECV 0 3 ", "AUXRECV 0 3 1"); },
         "Proof failed for “Lead”: a pre-fader send should be 4.06 dB, is 21.29 dB."},
        {"a Live clip volume", kinds::liveSet,
         [](const QByteArray& b) {
             return kinds::gzip(QString::fromUtf8(kinds::gunzip(b).value_or(QByteArray()))
                                    .replace(QRegularExpression("<SampleVolume Value=\"[^\"]*\""), "<SampleVolume Value=\"1\"")
                                    .toUtf8());
         },
         "Proof failed for “Vox”: its level should be -12.00 dB, is -6.02 dB."},
        {"a DAWproject fader", kinds::dawproject,
         inArchive("project.xml", "<Volume unit=\"linear\" value=\"[^\"]*\"", "<Volume unit=\"linear\" value=\"1\""),
         "Proof failed for “Lead”: its fader should be 5.98 dB, is 0.00 dB."},
        {"an Ardour fader", kinds::ardourSession,
         [](QByteArray b) { return b.replace("name=\"gaincontrol\" id=\"2c\" flags=\"GainLike\" value=\"1.99", "name=\"gaincontrol\" id=\"2c\" flags=\"GainLike\" value=\"0.99"); },
         "Proof failed for “Vox”: its fader should be 5.98 dB, is -0.08 dB."},
        {"an Ardour region gain", kinds::ardourSession,
         [](QByteArray b) { return b.replace("scale-amplitude=\"0.", "scale-amplitude=\"1."); },
         "Proof failed for “Vox”: its level should be -12.00 dB, is -2.49 dB."},
        {"an audio folder's fader list", stems, [](const QByteArray& b) { return listedChange(b, "Kick", "+1.00"); },
         "Proof failed for “Kick”: its fader should be 5.98 dB, is 1.00 dB."},
        {"an audio folder's gain copy", stems, doubledFloats,
         "Proof failed for “Kick”: its level should be -12.00 dB, is -5.98 dB."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::Scratch s;
        const QString input = c.make(s);
        const auto before = kinds::everything(input);
        const QStringList beside = entries(s.path());

        // Without the planted fault the copy is proven.
        const Applied clean = applyAndVerify(input, -12, 6, Context{});
        EXPECT_GT(clean.count, 0);
        EXPECT_EQ(clean.faults, std::vector<QString>());
        const auto cleanCopy = kinds::everything(clean.path);
        QFileInfo(clean.path).isDir() ? QDir(clean.path).removeRecursively() : QFile::remove(clean.path);

        Applied applied;
        {
            Altering altering(c.alter);
            try {
                applied = applyAndVerify(input, -12, 6, Context{});
            } catch (const EngineError& e) {
                ADD_FAILURE() << "raised as if the input were at fault: " << e.errorDescription().toStdString();
                continue;
            }
        }
        EXPECT_EQ(applied.faults, std::vector<QString>{c.fault});
        EXPECT_EQ(applied.count, clean.count);
        // The copy kept is the one found at fault, under the name the clean one had.
        EXPECT_EQ(applied.path, clean.path);
        auto expected = cleanCopy;
        for (QByteArray& bytes : expected)
            if (bytes != "<folder>")
                bytes = c.alter(bytes);
        EXPECT_TRUE(kinds::everything(applied.path) == expected) << "not the altered copy";
        EXPECT_TRUE(expected != cleanCopy) << "the alteration changed nothing";
        QStringList left = QStringList(beside) << QFileInfo(applied.path).fileName();
        left.sort();
        EXPECT_EQ(entries(s.path()), left);
        EXPECT_TRUE(kinds::everything(input) == before) << "the input changed";
    }
}

TEST(Proof, KeepsACopyItCannotReadUnderItsName)
{
    // A copy the proof cannot read: the reading error, the copy under its
    // name for inspection, no staging file left.
    testkit::Scratch s;
    sine(s, "a.wav", -6);
    sine(s, "b.wav", -3);
    const QString project = reaperProject(s);
    QString error;
    {
        Altering altering([](QByteArray bytes) { return bytes.replace("<REAPER_PROJECT", "<NOT_A_PROJECT"); });
        error = errorOf([&] { applyAndVerify(project, -18, 6, Context{}); });
    }
    EXPECT_EQ(error, "This is not a readable REAPER project.");
    EXPECT_TRUE(QFile::exists(s.path("Mix - Trimly -18.rpp")));
    EXPECT_EQ(entries(s.path()), QStringList({"Mix - Trimly -18.rpp", "Mix.rpp", "a.wav", "b.wav"}));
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
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "ztrimly: --measure takes peak, true-peak or loudness.\nTry 'ztrimly --help'.\n");
}
