#include "AudioFixtures.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <sndfile.h>

#include <gtest/gtest.h>

using testkit::runTrimly;

namespace {
struct Expect {
    QStringList args;
    QStringList env;
    int status;
    QString out;   // for status 1: the error about the path, args[1]
    QString err = {};
};

const QString tryHelp = "Try 'ztrimly --help'.\n";

void check(const Expect& e)
{
    SCOPED_TRACE((e.env.join(' ') + " ztrimly " + e.args.join(' ')).toStdString());
    const testkit::Run run = runTrimly(e.args, e.env);
    EXPECT_EQ(run.status, e.status);
    if (e.status == 1) {
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, testkit::errorLine(e.args[1], e.out));
    } else {
        EXPECT_EQ(run.out, e.out);
        EXPECT_EQ(run.err, e.err);
    }
}
} // namespace

TEST(CommandLine, ReportsDetectionFailuresInTheUsersLanguage)
{
    testkit::Scratch s;
    const QString missing = s.path("nothing.song");
    const QString logic = s.folder("Song.logicx");
    const QString wav = s.file("Kick.wav", "RIFF");
    const QString bare = s.file("notes", "x");
    const QString closedEn = "Logic Pro project files are a closed format. Export your tracks as audio files into one folder and choose that folder.\n";
    const QString closedTr = QString::fromUtf8("Logic Pro proje dosyası kapalı bir format. Kanalları ses dosyası olarak tek bir klasöre dışa aktar ve o klasörü seç.\n");
    const QString unsupportedTr = QString::fromUtf8("Desteklenmeyen dosya. DAW REHBERİ'ne bak.\n");
    const QStringList trC = {"LANGUAGE=tr", "LANG=C"};   // LANGUAGE counts even under LANG=C
    const Expect cases[] = {
        {{"--plan", missing, "-12"}, {}, 1, "File not found.\n"},
        {{"--plan", missing, "-12"}, testkit::turkish(), 1, QString::fromUtf8("Dosya bulunamadı.\n")},
        {{"--apply", missing, "-12"}, trC, 1, QString::fromUtf8("Dosya bulunamadı.\n")},
        {{"--plan", missing, "-12"}, {"LANGUAGE=", "LANG=tr_TR.UTF-8"}, 1, QString::fromUtf8("Dosya bulunamadı.\n")},
        {{"--plan", missing, "-12"}, {"LANGUAGE=de:tr", "LANG=tr_TR.UTF-8"}, 1, "File not found.\n"},
        {{"--plan", logic, "-12"}, {}, 1, closedEn},
        {{"--plan", logic + "/", "-12"}, {}, 1, closedEn},
        {{"--apply", logic, "-12"}, testkit::turkish(), 1, closedTr},
        {{"--plan", wav, "-12"}, {}, 1, "Unsupported file. See DAW GUIDE.\n"},
        {{"--plan", bare, "-12"}, {}, 1, "Unsupported file. See DAW GUIDE.\n"},
        {{"--plan", wav, "-12"}, testkit::turkish(), 1, unsupportedTr},
    };
    for (const Expect& e : cases)
        check(e);
}

TEST(CommandLine, RefusesATargetThatIsNotAUsableNumber)
{
    testkit::Scratch s;
    const QString logic = s.folder("Song.logicx");
    const QString project = s.file("p.rpp", "<REAPER_PROJECT 0.1\n  <TRACK\n  >\n>\n");
    const QString usage = "ztrimly: The target must be a number of decibels from -96 to 0, for example -12.\n" + tryHelp;
    for (const QString target : {"nan", "inf", "1e308", "400"}) {
        check({{"--apply", project, target}, {}, 2, "", usage});
        EXPECT_EQ(QDir(s.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                  QStringList({"p.rpp", "Song.logicx"}));
    }
    // Not a number, or not a usable one: NaN or infinite volumes would be
    // written, and +400 dB is no target. Refused before anything is read.
    for (const QString target : {"loud", " -12", "-12dB", "", "nan", "inf", "-inf", "1e308", "400", "0.5", "-96.5"})
        check({{"--plan", logic, target}, {}, 2, "", usage});
    check({{"--apply", logic, "x"}, testkit::turkish(), 2, "",
           QString::fromUtf8("ztrimly: Hedef -96 ile 0 arasında bir desibel sayısı olmalı, örneğin -12.\n") + tryHelp});
    // The ends of the range are targets; this folder then fails as a closed format.
    for (const QString target : {"0", "-96", "-0"})
        EXPECT_TRUE(runTrimly({"--plan", logic, target}).err.startsWith("ztrimly: " + logic + ": Logic Pro project files"));
}

TEST(CommandLine, ParsesAsUsersOfOtherToolsExpect)
{
    testkit::Scratch s;
    const QString rpp = "<REAPER_PROJECT 0.1\n  <TRACK\n    NAME Kick\n    <ITEM\n      LENGTH 1\n"
                        "      <SOURCE WAVE\n        FILE \"k.wav\"\n      >\n    >\n  >\n>\n";
    {
        std::vector<float> x(1000, 0.0f);
        x[10] = 0.5f;
        fixtures::writeSndfile(s.path("k.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1000, 1, x);
    }
    const QString song = s.file("Song.rpp", rpp.toUtf8());
    const QString dash = s.file("-mix.rpp", rpp.toUtf8());
    const QString empty = s.file("Empty.rpp", "<REAPER_PROJECT 0.1\n  <TRACK\n  >\n>\n");
    const QString row = "Kick -5.979 5.979 \n";
    const Expect cases[] = {
        {{"--version"}, {}, 0, "ztrimly " ZTRIMLY_VERSION "\n"},
        {{"--aply", song, "-12"}, {}, 2, "", "ztrimly: Unknown option 'aply'.\n" + tryHelp},
        {{"--plan", song}, {}, 2, "", "ztrimly: No target given after the path.\n" + tryHelp},
        {{"--plan"}, {}, 2, "", "ztrimly: No project path given.\n" + tryHelp},
        {{song, "-12"}, {}, 2, "", "ztrimly: Say --plan or --apply.\n" + tryHelp},
        {{"--plan", "--apply", song, "-12"}, {}, 2, "", "ztrimly: --plan and --apply cannot be given together.\n" + tryHelp},
        {{"--plan", song, "-12", "--measure"}, {}, 2, "", "ztrimly: Missing value after '--measure'.\n" + tryHelp},
        {{"--plan", song, "-12", "--measure=rms"}, {}, 2, "", "ztrimly: --measure takes peak, true-peak or loudness.\n" + tryHelp},
        {{"--plan", song, "-12", "--threads", "0"}, {}, 2, "", "ztrimly: --threads takes a whole number from 1 to 256.\n" + tryHelp},
        {{"--plan", song, "-12", "--format", "xml"}, {}, 2, "", "ztrimly: --format takes text, json or tsv.\n" + tryHelp},
        {{"--plan", song, "-12"}, {}, 0, row},
        {{"--plan", song, "-12", "--measure=peak", "--threads=2"}, {}, 0, row},
        {{"--measure", "peak", "--plan", song, "-12", "-q"}, {}, 0, row},
        {{"--plan", "--", dash, "-12"}, {}, 0, row},
        {{"--plan", song, dash, "-12"}, {}, 0, "==> " + song + " <==\n" + row + "\n==> " + dash + " <==\n" + row},
        {{"--plan", empty, "-12"}, {}, 0, "",
         "ztrimly: " + empty + ": No audio tracks in this project. MIDI and instrument tracks are not listed.\n"},
        {{"--plan", s.path("gone.rpp"), song, "-12"}, {}, 1, "==> " + s.path("gone.rpp") + " <==\n\n==> " + song + " <==\n" + row,
         "ztrimly: " + s.path("gone.rpp") + ": File not found.\n"},
    };
    for (const Expect& e : cases) {
        if (e.status == 1) {   // several paths: one failing, the others still done
            SCOPED_TRACE(e.args.join(' ').toStdString());
            const testkit::Run run = runTrimly(e.args, e.env);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, e.out);
            EXPECT_EQ(run.err, e.err);
            continue;
        }
        check(e);
    }
    // Help: usage, every option, examples; nothing opens.
    const testkit::Run help = runTrimly({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"Usage: ztrimly --plan PATH... TARGET", "--measure MEASURE", "--format FORMAT", "-q, --quiet",
                             "--version", "Exit status: 0 success, 1 failure, 2 usage error, 130 interrupted.", "Examples:"})
        EXPECT_TRUE(help.out.contains(part)) << part;
    EXPECT_EQ(runTrimly({"-h"}).out, help.out);
}

TEST(CommandLine, HelpListsTheOptionsTheManualPageDoes)
{
    // Option names as each text writes them: "--name" in the help, "\-\-name" in the page.
    auto names = [](const QString& text, const QString& dash) {
        QStringList found;
        const QRegularExpression option("(?:^|[ ,])(?:" + QRegularExpression::escape(dash) + "){1,2}([a-z][a-z-]*)");
        for (const auto& m : option.globalMatch(text))
            found << m.captured(1).replace("\\-", "-");
        found.removeDuplicates();
        found.sort();
        return found;
    };
    const QString help = runTrimly({"--help"}).out;
    const QString options = help.section("Options:\n", 1).section("\n\n", 0, 0);
    QFile page(ZTRIMLY_SOURCE_DIR "/doc/ztrimly.1");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString man = QString::fromUtf8(page.readAll()).section(".SH OPTIONS", 1).section(".SH ", 0, 0);
    const QStringList listed = names(options, "-");
    EXPECT_EQ(listed, QStringList({"apply", "automation", "format", "h", "help", "measure", "plan", "q", "quiet", "threads", "version"}));
    EXPECT_EQ(names(man.section("\n.PP", 0, 0), "\\-"), listed);
}

TEST(CommandLine, FailsWhenItsOutputCannotBeWrittenAndShowsProgressOnATerminalOnly)
{
    testkit::Scratch s;
    s.folder("Stems");
    {
        std::vector<float> x(1000, 0.0f);
        x[10] = 0.5f;
        fixtures::writeSndfile(s.path("Stems/k.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1000, 1, x);
    }
    // A full disk under standard output is a failure, said on standard error.
    QProcess shell;
    shell.start("bash", {"-c", "\"$0\" --version > /dev/full", ZTRIMLY_BINARY});
    ASSERT_TRUE(shell.waitForFinished(20000));
    EXPECT_EQ(shell.exitCode(), 1);
    EXPECT_EQ(shell.readAllStandardError(), "ztrimly: standard output: No space left on device\n");

    // On a terminal (script(1) gives one) a counter redraws in place and is
    // cleared at the end; --quiet and a pipe show none.
    for (const bool quiet : {false, true}) {
        QProcess terminal;
        const QString command = QString("\"%1\" --plan \"%2\" -12%3 >/dev/null")
                                    .arg(ZTRIMLY_BINARY, s.path("Stems"), quiet ? " -q" : "");
        terminal.start("script", {"-qec", command, "/dev/null"});
        ASSERT_TRUE(terminal.waitForFinished(20000));
        const QByteArray shown = terminal.readAllStandardOutput();
        if (quiet) {
            EXPECT_EQ(shown, "");
        } else {
            EXPECT_TRUE(shown.contains("\rztrimly: 1 of 1 files measured: k.wav\x1b[K")) << shown.toStdString();
            EXPECT_TRUE(shown.endsWith("\r\x1b[K")) << shown.toStdString();
        }
    }
}

TEST(CommandLine, OpensTheWindowOnlyForNothingOrOnePath)
{
    testkit::Scratch s;
    const QString song = s.file("Song.rpp", "<REAPER_PROJECT 0.1\n>\n");
    for (const QStringList& args : {QStringList{}, QStringList{song}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // The window keeps running (offscreen here) and prints nothing.
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ZTRIMLY_BINARY), args);
        ASSERT_TRUE(process.waitForStarted());
        EXPECT_FALSE(process.waitForFinished(1500));
        process.kill();
        process.waitForFinished();
        EXPECT_EQ(process.readAllStandardOutput(), "");
    }
    // Anything else is the command line, even without a display.
    for (const QStringList& args : {QStringList{"--plan", s.path("gone.song")}, QStringList{"--Plan", song, "-12"},
                                    QStringList{s.path("gone.song")}, QStringList{song, song}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const testkit::Run run = runTrimly(args, {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="}, 10000);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.endsWith(tryHelp)) << run.err.toStdString();
    }
}

TEST(CommandLine, WritesBesideWhatItIsGivenWhateverTheNameLooksLike)
{
    testkit::Scratch s;
    const QString project = "<REAPER_PROJECT 0.1\n>\n";
    s.file("Stems/Kick.wav", "not audio");
    s.file("Session/Mix.rpp", project.toUtf8());

    // "." and ".." name the folder itself: the copy lands beside it, not inside.
    EXPECT_EQ(runTrimly({"--apply", ".", "-12"}, {}, 60000, s.path("Stems")).out,
              "0 " + s.path("Stems - Trimly -12") + "\n");
    EXPECT_EQ(runTrimly({"--apply", "../Session/./Mix.rpp", "-12"}, {}, 60000, s.path("Stems")).out,
              "0 " + s.path("Session/Mix - Trimly -12.rpp") + "\n");
    EXPECT_EQ(QDir(s.path("Stems")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{"Kick.wav"});

    // Output names up to the file system's 255 bytes work: nothing longer is staged.
    const QString longFolder = QString(242, 'f');
    const QString longProject = QString(238, 'p') + ".rpp";
    s.file(longFolder + "/Kick.wav", "not audio");
    s.file(longProject, project.toUtf8());
    for (const QString& name : {longFolder, longProject}) {
        const testkit::Run run = runTrimly({"--apply", s.path(name), "-12"});
        EXPECT_EQ(run.status, 0) << run.out.toStdString();
        EXPECT_EQ(QFileInfo(run.out.trimmed().section(' ', 1)).fileName().toUtf8().size(), 255);
    }
}

TEST(CommandLine, KeepsTheBytesOfNamesThatAreNotUtf8)
{
    // A folder and a stem named in Windows-1254, as archives made on Windows
    // leave them. The shell hands the bytes over; the plan shows the names
    // readably, the printed path keeps the bytes, and the copy lands.
    testkit::Scratch s;
    const QString script = QStringLiteral(
        "set -e; cd \"$1\"; d=$(printf 'Kay\\375t'); mkdir \"$d\";"
        "cp \"$2\" \"$d/$(printf 'Gitar\\375').wav\";"
        "\"$3\" --plan \"$d\" -12; \"$3\" --apply \"$d\" -12 | od -An -tx1 -v | tr -d ' \\n'; echo;"
        "ls \"$d - Trimly -12\" | od -An -tx1 -v | tr -d ' \\n'");
    const QString wav = s.path("source.wav");
    {
        QFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A 16-bit mono WAVE of four samples, peak 0.5.
        const char header[] = "RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\xbb\0\0\0\x77\x01\0\x02\0\x10\0data\x08\0\0\0";
        f.write(header, sizeof header - 1);
        const qint16 samples[4] = {0, 16384, 0, -8192};
        f.write(reinterpret_cast<const char*>(samples), sizeof samples);
    }
    for (const bool turkish : {false, true}) {
        SCOPED_TRACE(turkish ? "Turkish" : "English");
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LANGUAGE", turkish ? "tr" : "en");
        env.insert("LANG", "C.UTF-8");
        shell.setProcessEnvironment(env);
        const QString dir = s.folder(turkish ? "tr" : "en");
        shell.start("bash", {"-c", script, "bash", dir, wav, ZTRIMLY_BINARY});
        ASSERT_TRUE(shell.waitForFinished(60000));
        const QString out = QString::fromUtf8(shell.readAllStandardOutput());
        EXPECT_EQ(shell.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.startsWith(QString::fromUtf8(turkish ? "Gitarı -5.979 5.979 \n" : "Gitarý -5.979 5.979 \n")))
            << out.toStdString();
        // The raw byte FD in the printed path and in the copy's name.
        EXPECT_TRUE(out.contains(QByteArray("/Kay\xFDt - Trimly -12\n").toHex())) << out.toStdString();
        EXPECT_TRUE(out.contains(QByteArray("\nGitar\xFD.wav\n").toHex())) << out.toStdString();
    }
}
