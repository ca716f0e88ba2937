/*
 * Tests the path from a folder of audio files to a gain-adjusted copy of it, with fader lists that
 * undo the change in a mix. Each test works in its own Scratch folder, plans it through
 * folder::plan, analyseProject or the command line, and where it writes, inspects the new folder
 * beside the source. In decibels the rule is peak + k = target with the fader moved by -k: at
 * target -12 a peak of -30 gives k = +18 and a fader at -18, and a ceiling stops the fader from
 * rising further. Planning and writing are separate steps, so some tests remove sources between
 * the two and expect the write to leave nothing behind.
 */
#include "Context.h"
#include "Engine.h"
#include "files/Read.h"
#include "formats/folder/Folder.h"
#include "audio/Peaks.h"
#include "AudioFixtures.h"
#include "TestKit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace trimly;

using testkit::errorOf;

namespace {

// A float WAVE file whose peak is `peak` (linear).
void stem(const testkit::Scratch& s, const QString& name, float peak, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
{
    // The body lies about 12 dB below the peak, so a measure that missed the one loud sample would
    // be clearly off.
    std::vector<float> x(4800, peak / 4);
    // Negative, so the peak is found only by magnitude: the largest positive sample is peak / 4.
    x[100] = -peak;
    fixtures::writeSndfile(s.path(name), format, 48000, 1, x);
}


// Every file under a folder with the hash of its bytes.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> files;
    // Folders and hidden entries are listed too, so an added or removed one changes the map even
    // when no file's bytes do.
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        files[p] = QCryptographicHash::hash(testkit::readAll(p), QCryptographicHash::Sha256);
    }
    return files;
}

// A row's uid here is its file name with the extension, so this list shows both which entries were
// kept and in what order.
QStringList names(const Plan& plan)
{
    QStringList out;
    for (const Row& r : plan.rows)
        out << r.uid;
    return out;
}

} // namespace

TEST(FolderPlan, KeepsAudioNamesInFileBrowserOrder)
{
    testkit::Scratch s;
    // The files are empty: entries are picked by name first, and reading them comes later. The
    // mixed case of .WAV checks that extensions match in either case.
    for (const char* n : {"Track 10.wav", "Track 2.wav", "Drums.wav", "bass.WAV", "Vox.aif", "Gtr.flac", "Pad.m4a"})
        s.file(n, "");
    // "._Kick.wav" has an audio extension and is dropped all the same, along with the names that
    // have another extension or none.
    for (const char* n : {".DS_Store", "._Kick.wav", "notes.txt", "Mix.rpp", "noext"})
        s.file(n, "");
    // A folder whose name ends in .wav passes the name test as well and becomes a row; it is
    // turned away when it is read.
    s.folder("Sub.wav");
    const Plan plan = folder::plan({s.path(), -12, 6, {}});
    // Case is ignored, so bass comes before Drums, and digits compare as numbers, so 2 comes
    // before 10. Plain byte order would put Drums first and Track 10 before Track 2.
    EXPECT_EQ(names(plan), QStringList({"bass.WAV", "Drums.wav", "Gtr.flac", "Pad.m4a", "Sub.wav", "Track 2.wav",
                                        "Track 10.wav", "Vox.aif"}));
    // None of these decode, a folder included: all are kept and skipped.
    for (const Row& r : plan.rows)
        EXPECT_EQ(r.skip, "audio file missing or unreadable, left untouched") << r.uid.toStdString();
    EXPECT_EQ(plan.rows[0].name, "bass");
}

TEST(FolderPlan, AppliesTheGainRuleOnAFaderAtZero)
{
    testkit::Scratch s;
    stem(s, "Full.wav", 1.0f);
    stem(s, "Quiet.wav", float(linear(-30)));
    stem(s, "Silent.wav", 0.0f);
    stem(s, "Hot.wav", 2.0f);
    // The arguments are the folder, the target peak in dB, the fader ceiling in dB and the
    // context.
    const Plan plan = folder::plan({s.path(), -12, 6, {}});
    // Rows come sorted by name, Full, Hot, Quiet, Silent, not in the order the files were made.
    ASSERT_EQ(plan.rows.size(), 4u);
    const Row& full = plan.rows[0];
    // A peak at 0 dB needs k = -12 and so a fader at +12, above the ceiling of 6. The fader stops
    // at +6 and k follows it to -6, which leaves this copy's peak at -6 dB instead of -12.
    EXPECT_TRUE(full.limited);
    EXPECT_NEAR(full.k, 1 / linear(6), 1e-9);   // -6 dB, fader at +6 dB
    EXPECT_NEAR(decibels(full.fresh), 6, 1e-9);
    const Row& hot = plan.rows[1];
    // 20 * log10(2) = 6.0206: a float file can hold samples above full scale, and they must be
    // measured as they are, not clipped to 0 dB.
    EXPECT_NEAR(hot.peak, 6.0206, 1e-4);
    EXPECT_TRUE(hot.limited);
    const Row& quiet = plan.rows[2];
    EXPECT_FALSE(quiet.limited);
    // -30 + 18 = -12. The tolerance is wider than for Full because this level was rounded to a
    // float, while 1.0 is exact.
    EXPECT_NEAR(decibels(quiet.k), 18, 1e-4);
    EXPECT_NEAR(decibels(quiet.fresh), -18, 1e-4);
    EXPECT_EQ(plan.rows[3].skip, "no audio or silent, left untouched");
    // A plain file has no fader of its own, so the old fader counts as 1, which is 0 dB.
    for (const Row& r : plan.rows)
        EXPECT_EQ(r.old, 1);

    // With the ceiling at 12, Full needs a fader of exactly +12. Reaching the ceiling without
    // passing it is not limited, and k gets its full -12 dB.
    const Plan twelve = folder::plan({s.path(), -12, 12, {}});
    EXPECT_NEAR(decibels(twelve.rows[0].k), -12, 1e-9);
    EXPECT_FALSE(twelve.rows[0].limited);
}

TEST(FolderPlan, RefusesAFolderWithoutAudioAndReportsListingFailures)
{
    testkit::Scratch s;
    s.file("readme.txt", "x");
    // The folder is not empty: readme.txt is passed over by its name, and what counts is that no
    // audio name is left.
    EXPECT_EQ(errorOf([&] { folder::plan({s.path(), -12, 6, {}}); }), "No audio files in this folder.");
    // The message carries the last part of the path and the system's own reason, so the two
    // failures can be told apart.
    EXPECT_EQ(errorOf([&] { listDirectory(s.path("readme.txt")); }),
              "Cannot read the folder “readme.txt”: Not a directory");
    EXPECT_EQ(errorOf([&] { listDirectory(s.path("gone")); }),
              "Cannot read the folder “gone”: No such file or directory");
}

TEST(FolderWrite, WritesCopiesAndExactFaderLists)
{
    testkit::Scratch s;
    const QString in = s.folder("Stems");
    auto at = [&](const QString& n) { return "Stems/" + n; };
    // An adjusted file is written as .wav, so names can meet in the new folder. Kick.aif sorts
    // first and takes the name Kick.wav, and the real Kick.wav has to become Kick (2).wav.
    stem(s, at("Kick.wav"), 1.0f);                                   // limited
    stem(s, at("Kick.aif"), 0.5f, SF_FORMAT_AIFF | SF_FORMAT_FLOAT);  // same name, adjusted
    stem(s, at("Say \"Hi\".wav"), float(linear(-30)));
    stem(s, at("Room.wav"), 0.0f);
    stem(s, at("Snare.WAV"), float(linear(-12)));                     // already on target: unadjusted
    stem(s, at("snare.wave"), 0.25f);                                 // adjusted, collides in lower case
    s.file(at("Broken.mp3"), "not audio");
    s.file(at("notes.txt"), "ignored");
    // Taken before the apply and compared after it, so a change to the source folder shows up.
    const auto before = snapshot(in);

    // The trailing slash must neither end up in the new folder's name nor put that folder inside
    // the source.
    const auto [count, out] = applyProject(in + "/", -12);
    // The two Kick files, Say "Hi".wav and snare.wave. Files that are copied unadjusted or skipped
    // do not count.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(out, s.path("Stems - Trimly -12"));
    EXPECT_EQ(snapshot(in), before);

    const QString txt = QString::fromUtf8(testkit::readAll(out + "/Fader List.txt"));
    // The values are fader changes, the opposite of the clip gain: Kick.aif peaks at -6.02 dB,
    // gets -5.98 of gain and +5.98 on its fader. The names are those in the new folder, so
    // Kick.wav here is the former Kick.aif. The file snare.wave is at -12.04 dB and gets +0.04; as
    // snare.wav it would clash with Snare.WAV where case is ignored, hence the (2).
    EXPECT_EQ(txt,
              "Z TRIMLY - FADER LIST\n"
              "1. Import every file from this folder into your DAW, all starting at the same point.\n"
              "2. Add the value below to each fader (if the fader was at 0, set it to that value).\n"
              "Your balance then matches the exported files.\n"
              "\n"
              "  +0.00 dB   Broken.mp3   (audio file missing or unreadable, left untouched)\n"
              "  +5.98 dB   Kick.wav\n"
              "  +6.00 dB   Kick (2).wav   (fader limit)\n"
              "  +0.00 dB   Room.wav   (no audio or silent, left untouched)\n"
              " -18.00 dB   Say \"Hi\".wav\n"
              "  +0.00 dB   Snare.WAV\n"
              "  -0.04 dB   snare (2).wav\n");
    const QByteArray csv = testkit::readAll(out + "/Fader List.csv");
    // The table begins with a UTF-8 byte order mark, separates fields with semicolons and doubles
    // a quote inside a quoted field. Both gain columns appear, equal in size and opposite in sign.
    EXPECT_EQ(csv,
              "\xEF\xBB\xBF" "Track;File;Clip Gain (dB);Fader change (dB);Not\n"
              "\"Broken\";\"Broken.mp3\";0.00;+0.00;audio file missing or unreadable, left untouched\n"
              "\"Kick\";\"Kick.wav\";-5.98;+5.98;\n"
              "\"Kick\";\"Kick (2).wav\";-6.00;+6.00;fader limit\n"
              "\"Room\";\"Room.wav\";0.00;+0.00;no audio or silent, left untouched\n"
              "\"Say \"\"Hi\"\"\";\"Say \"\"Hi\"\".wav\";18.00;-18.00;\n"
              "\"Snare\";\"Snare.WAV\";0.00;+0.00;\n"
              "\"snare\";\"snare (2).wav\";0.04;-0.04;\n");

    // Unadjusted and skipped rows are copied byte for byte; adjusted ones are float WAVE at peak * k.
    EXPECT_EQ(testkit::readAll(out + "/Broken.mp3"), "not audio");
    EXPECT_EQ(testkit::readAll(out + "/Snare.WAV"), testkit::readAll(in + "/Snare.WAV"));
    EXPECT_FALSE(QFile::exists(out + "/notes.txt"));
    int format = 0;
    fixtures::readSndfile(out + "/Kick (2).wav", nullptr, nullptr, &format);
    EXPECT_EQ(format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    Peaks peaks;
    // This is the source at 1.0, stopped by the ceiling, so its peak is 1 / linear(6), about
    // 0.501, and not the target of about 0.251.
    EXPECT_NEAR(*peaks.measure(out + "/Kick (2).wav"), 1.0 / linear(6), 1e-6);
    EXPECT_NEAR(*peaks.measure(out + "/Say \"Hi\".wav"), linear(-12), 1e-6);

    // Nothing is ever replaced: a second apply makes a second folder.
    EXPECT_EQ(applyProject(in, -12).second, s.path("Stems - Trimly -12 (2)"));
    EXPECT_EQ(snapshot(in), before);
}

TEST(FolderWrite, LeavesNothingBehindWhenAFileFails)
{
    testkit::Scratch s;
    const QString in = s.folder("Stems");
    stem(s, "Stems/A.wav", 0.5f);
    stem(s, "Stems/B.wav", 0.5f);
    s.folder("Stems/Inner.wav");
    s.file("Stems/Inner.wav/take 1.txt", "kept");
    Plan plan = folder::plan({in, -12, 6, {}});
    // Inner.wav is one of the three: at this point the folder is still a row.
    ASSERT_EQ(plan.rows.size(), 3u);
    // A plan holds peaks, not samples, and the write opens the sources again, so a file lost in
    // between is noticed only there. A.wav sorts first, so its copy may already exist when B.wav
    // fails.
    QFile::remove(in + "/B.wav");   // gone between analysis and write
    EXPECT_TRUE(errorOf([&] { plan.write(); }).startsWith("Cannot read the audio file “B.wav”."));
    // Hidden entries are included, so a leftover staging folder would show whatever its name.
    EXPECT_EQ(QDir(s.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Stems"});

    // A subfolder that passed the name test is never copied: only regular
    // files are (a folder may hold a link back to its parent). It is left out.
    stem(s, "Stems/B.wav", 0.5f);
    QFile::link(in, in + "/Inner.wav/loop");
    // Inner.wav is a row of this plan too, but a skipped one, and it leaves no entry in the new
    // folder.
    const QString out = folder::plan({in, -12, 6, {}}).write();
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"A.wav", "B.wav", "Fader List.csv", "Fader List.txt"}));
}

TEST(FolderCommandLine, WritesTurkishListsAndSortsInEveryLocale)
{
    testkit::Scratch s;
    const QString in = s.folder("Kayıt");
    stem(s, "Kayıt/Track 10.wav", 1.0f);
    stem(s, "Kayıt/Track 2.wav", float(linear(-18)));
    stem(s, "Kayıt/bass.wav", 0.0f);
    stem(s, "Kayıt/Drums.wav", float(linear(-6)));
    // A line holds the name, k and the new fader in dB, and a last field that is empty or says
    // limit; a skipped row has its reason instead. Drums at -6 dB needs exactly +6 on the fader
    // and is not limited, Track 10 at 0 dB would need +12 and is.
    const QString plan = "bass no audio or silent, left untouched\n"
                         "Drums -6.000 6.000 \n"
                         "Track 2 6.000 -6.000 \n"
                         "Track 10 -6.000 6.000 limit\n";
    for (const char* lang : {"C", "C.UTF-8", "en_US.UTF-8", "tr_TR.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(lang);
        // An empty LC_ALL counts as unset, so LANG picks the locale, while LANGUAGE=en keeps the
        // messages English and lets one expected text serve for the whole loop.
        const auto run = testkit::runTrimly({"--plan", in, "-12"}, {QString("LANG=") + lang, "LC_ALL=", "LANGUAGE=en"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, plan);
        EXPECT_EQ(run.err, "");
    }

    const auto run = testkit::runTrimly({"--apply", in, "-12"}, testkit::turkish());
    EXPECT_EQ(run.err, "");
    const QString out = s.path("Kayıt - Trimly -12");
    // Three of the four files are adjusted; bass.wav is silent and is copied as it is.
    EXPECT_EQ(run.out, "3 " + out + "\n");
    EXPECT_EQ(QString::fromUtf8(testkit::readAll(out + "/Fader Listesi.txt")),
              "Z TRIMLY - FADER LİSTESİ\n"
              "1. Bu klasördeki tüm dosyaları DAW'ına aynı başlangıç noktasından aktar.\n"
              "2. Aşağıdaki değeri her kanalın fader'ına ekle (fader 0'daysa doğrudan bu değere getir).\n"
              "Böylece denge, dışa aktardığın dosyalarla aynı kalır.\n"
              "\n"
              "  +0.00 dB   bass.wav   (ses yok ya da sessiz, dokunulmadı)\n"
              "  +6.00 dB   Drums.wav\n"
              "  -6.00 dB   Track 2.wav\n"
              "  +6.00 dB   Track 10.wav   (fader sınırı)\n");
    EXPECT_EQ(testkit::readAll(out + "/Fader Listesi.csv"),
              QByteArray("\xEF\xBB\xBF") + "Kanal;Dosya;Clip Gain (dB);Fader değişimi (dB);Not\n"
              "\"bass\";\"bass.wav\";0.00;+0.00;ses yok ya da sessiz, dokunulmadı\n"
              "\"Drums\";\"Drums.wav\";-6.00;+6.00;\n"
              "\"Track 2\";\"Track 2.wav\";6.00;-6.00;\n"
              "\"Track 10\";\"Track 10.wav\";-6.00;+6.00;fader sınırı\n");
    // The lists' file names are translated along with their text, and no English list is written
    // next to them.
    EXPECT_FALSE(QFile::exists(out + "/Fader List.txt"));
}

TEST(FolderCommandLine, NeverReadsOrCopiesWhatIsNotARegularFile)
{
    // Links to endless devices, a pipe nobody writes to and a folder holding a
    // link back to its parent: rows that say so at once, and an apply that
    // refuses plainly instead of hanging, filling the disk or copying in circles.
    testkit::Scratch s;
    const QString in = s.folder("Stems");
    stem(s, "Stems/A.wav", 0.5f);
    ASSERT_TRUE(QFile::link("/dev/zero", in + "/z.wav"));
    ASSERT_TRUE(QFile::link("/dev/urandom", in + "/u.wav"));
    // A blocking open of a pipe for reading waits until something opens it for writing, so simply
    // trying to decode p.wav would never return.
    ASSERT_EQ(::mkfifo(QFile::encodeName(in + "/p.wav").constData(), 0666), 0);
    s.folder("Stems/d.wav");
    ASSERT_TRUE(QFile::link(in, in + "/d.wav/loop"));

    const QString missing = "audio file missing or unreadable, left untouched";
    const auto plan = testkit::runTrimly({"--plan", in, "-12"}, {}, 20000);
    EXPECT_EQ(plan.status, 0);
    EXPECT_EQ(plan.out, "A -5.979 5.979 \nd " + missing + "\np " + missing + "\nu " + missing + "\nz " + missing + "\n");

    const auto apply = testkit::runTrimly({"--apply", in, "-12"}, {}, 20000);
    const QString out = s.path("Stems - Trimly -12");
    // The odd entries do not make the apply fail: it adjusts A.wav, reports a count of 1 and
    // leaves the others out of the new folder.
    EXPECT_EQ(apply.status, 0);
    EXPECT_EQ(apply.out, "1 " + out + "\n");
    // Pipes and devices are listed only with QDir::System; without it a copied pipe would go
    // unnoticed.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"A.wav", "Fader List.csv", "Fader List.txt"}));
}

TEST(FolderCommandLine, PrintsEveryRowOnOneLine)
{
    // A file name may hold a line break; the plan keeps one line per row.
    testkit::Scratch s;
    const QString in = s.folder("Stems");
    stem(s, "Stems/Lead\nDouble.wav", 0.5f);
    // 20 * log10(1e-44) is about -880 dB, so treating this as sound would ask for some 868 dB of
    // gain to reach -12.
    std::vector<float> denormal(480, 1e-44f);   // a float file of denormals: silent, not -868 dB
    fixtures::writeSndfile(in + "/Air.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, denormal);
    const auto run = testkit::runTrimly({"--plan", in, "-12"});
    // The break in the name is printed as a blank, so a reader of the output can still take one
    // line as one row.
    EXPECT_EQ(run.out, "Air no audio or silent, left untouched\nLead Double -5.979 5.979 \n");
}

TEST(FolderPlan, GivesTheSameRowsAndFilesOneAtATimeAndAtOnce)
{
    testkit::Scratch s;
    const QString in = s.folder("Stems");
    // Takes 0, 3, 6 and 9 are FLAC, the others float WAVE. Peaks run from 0.05 to 0.6, on both
    // sides of the target at about 0.251, so gains go up as well as down, and none reaches 1,
    // where 24-bit FLAC would clip.
    for (int i = 0; i < 12; ++i)
        stem(s, QString("Stems/Take %1.%2").arg(i).arg(i % 3 ? "wav" : "flac"), 0.05f * float(i + 1),
             i % 3 ? SF_FORMAT_WAV | SF_FORMAT_FLOAT : SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    s.file("Stems/Broken.wav", "RIFF but nothing after");
    stem(s, "Stems/Silent.wav", 0.0f);
    testkit::expectSameOneAtATimeAndAtOnce(in, -12);

    // A copy that fails stops the write with the first failing row's error, either way.
    Context one, many;
    one.threads = 1;
    many.threads = 4;
    // Both rounds must start from the same files, so each puts back at its end the two it removed.
    for (const Context& context : {one, many}) {
        Plan plan = folder::plan({in, -12, 6, context});
        const QByteArray kept = testkit::readAll(in + "/Take 8.wav");
        QFile::remove(in + "/Take 2.wav");   // gone between analysis and write
        QFile::remove(in + "/Take 8.wav");
        // With several threads Take 8 may fail before Take 2 does, yet the error reported must be
        // that of the earlier row. Numbers sort by value, so Take 2 is the earlier one.
        EXPECT_TRUE(errorOf([&] { plan.write(); }).startsWith("Cannot read the audio file “Take 2.wav”."));
        EXPECT_EQ(QDir(s.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Stems"});
        // 0.15 is the peak Take 2 had at first, 0.05 * 3.
        stem(s, "Stems/Take 2.wav", 0.15f, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        s.file("Stems/Take 8.wav", kept);
    }
}

TEST(FolderPlan, ReportsProgressAndStopsWhenAsked)
{
    testkit::Scratch s;
    const QString in = s.folder("Stems");
    for (int i = 0; i < 6; ++i)
        stem(s, QString("Stems/%1.wav").arg(i), 0.1f * float(i + 1));
    std::vector<std::pair<int, int>> reading, writing;
    Context context;
    // The vectors have no lock, so the test relies on progress calls that do not overlap.
    context.progress = [&](const Progress& p) {
        (p.stage == Progress::Stage::reading ? reading : writing).push_back({p.done, p.total});
    };
    const auto [count, out] = applyProject(in, -12, 6, context);
    EXPECT_EQ(count, 6);
    ASSERT_FALSE(reading.empty());
    // Reading is announced as 0 of 6 before a file is done, so a display can show the total at
    // once, and it ends on the full count.
    EXPECT_EQ(reading.front(), std::make_pair(0, 6));
    EXPECT_EQ(reading.back(), std::make_pair(6, 6));
    ASSERT_FALSE(writing.empty());
    EXPECT_EQ(writing.back(), std::make_pair(6, 6));

    // Stopped while writing: no new folder, no staging left behind.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    Context stopping;
    // With one thread the files are written one after another, so a flag raised at 2 of 6 is sure
    // to find work still undone.
    stopping.threads = 1;
    stopping.cancelled = stop;
    stopping.progress = [&](const Progress& p) {
        if (p.stage == Progress::Stage::writing && p.done == 2)
            stop->store(true);
    };
    // This already holds Stems and the folder of the first apply, so one more new folder or a
    // staging folder would make the lists differ.
    const auto before = QDir(s.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(errorOf([&] { applyProject(in, -12, 6, stopping); }), "Cancelled.");
    EXPECT_EQ(QDir(s.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    // Stopped before it starts: nothing is measured.
    EXPECT_EQ(errorOf([&] { analyseProject(in, -12, 6, stopping); }), "Cancelled.");
}

TEST(FolderPlan, RemembersPeaksOfFilesThatDidNotChange)
{
    testkit::Scratch s;
    const QString in = s.folder("Stems");
    stem(s, "Stems/A.wav", 0.5f);
    // It lies outside Stems, so it is never a row and only supplies other samples of equal length.
    stem(s, "B.wav", 0.25f);   // the same size
    Context context;
    context.memory = std::make_shared<PeakMemory>();
    EXPECT_NEAR(analyseProject(in, -12, 6, context).rows[0].peak, decibels(0.5), 1e-6);

    // Other samples written into the same file, its size and time kept: the
    // remembered peak is what a second analysis sees, so it read nothing.
    const QString file = in + "/A.wav";
    // Read before the file is touched: these are the times that get put back after the overwrite.
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    auto overwrite = [&](timespec modified) {
        {
            // The block closes the file before its times are set; bytes flushed afterwards would
            // stamp a new modification time over the restored one. ReadWrite does not truncate, so
            // the samples are replaced in place and the size stays.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.write(testkit::readAll(s.path("B.wav")));
        }
        // The order is access time, then modification time.
        const timespec times[2] = {st.st_atim, modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    };
    overwrite(st.st_mtim);
    EXPECT_NEAR(analyseProject(in, -12, 6, context).rows[0].peak, decibels(0.5), 1e-6);
    // This shows that the overwrite did land, so the 0.5 just before can only have come from the
    // memory.
    EXPECT_NEAR(analyseProject(in, -12, 6).rows[0].peak, decibels(0.25), 1e-6);   // without memory
    // A new modification time: measured again.
    overwrite({st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec});
    EXPECT_NEAR(analyseProject(in, -12, 6, context).rows[0].peak, decibels(0.25), 1e-6);
}

TEST(FolderWrite, DecodesCostlySourcesOnceAndWritesTheSameBytes)
{
    // An apply decodes FLAC, MP3 and AAC once, into float copies it scales in
    // place; an apply whose peaks were remembered decodes them while copying.
    // Both must write the same bytes; unadjusted sources are copied as they are.
    testkit::Scratch s;
    const QString in = s.folder("Stems");
    const auto notes = fixtures::sine(48000, 2, 0.5f, 0.003);
    fixtures::writeSndfile(in + "/Flac.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 2, notes);
    fixtures::writeSndfile(in + "/Mp3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 2, notes);
    fixtures::encodeFfmpeg(in + "/Aac.m4a", "aac", "ipod", 48000, 2, notes);
    fixtures::writeSndfile(in + "/Already.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 2,
                           fixtures::sine(4800, 2, float(linear(-12)), 0.01));
    stem(s, "Stems/Plain.wav", 0.5f);

    Context remembering;
    remembering.memory = std::make_shared<PeakMemory>();
    // This fills the memory and must come before the second apply, which would otherwise have to
    // measure the sources as the first one does.
    const Plan plan = analyseProject(in, -12, 6, remembering);
    // Flac, Mp3, Aac and Plain. Already.flac counts as on target although 24-bit rounding leaves
    // its peak a hair off -12 dB, so the comparison with the target allows some tolerance.
    EXPECT_EQ(std::count_if(plan.rows.begin(), plan.rows.end(), isAdjusted), 4);
    const QString once = applyProject(in, -12, 6).second;
    const QString remembered = applyProject(in, -12, 6, remembering).second;
    EXPECT_EQ(testkit::contentsOf(once), testkit::contentsOf(remembered));
    EXPECT_EQ(testkit::readAll(once + "/Already.flac"), testkit::readAll(in + "/Already.flac"));
    // The filter keeps names that contain .decoded, so an empty list means the intermediate float
    // copies are gone.
    EXPECT_EQ(QDir(once).entryList(QDir::Files | QDir::Hidden).filter(".decoded"), QStringList());
}
