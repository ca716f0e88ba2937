#include "TestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using testkit::runTrimly;

namespace {
struct Expect {
    QStringList args;
    QStringList env;
    int status;
    QString out;
};

void check(const Expect& e)
{
    SCOPED_TRACE((e.env.join(' ') + " ztrimly " + e.args.join(' ')).toStdString());
    const testkit::Run run = runTrimly(e.args, e.env);
    EXPECT_EQ(run.status, e.status);
    EXPECT_EQ(run.out, e.out);
    EXPECT_EQ(run.err, "");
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
    for (const QString target : {"nan", "inf", "1e308", "400"}) {
        check({{"--apply", project, target}, {}, 1, "The target must be a number of decibels from -96 to 0, for example -12.\n"});
        EXPECT_EQ(QDir(s.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                  QStringList({"p.rpp", "Song.logicx"}));
    }
    // Not a number, or not a usable one: NaN or infinite volumes would be
    // written, and +400 dB is no target. Refused before anything is read.
    for (const QString target : {"loud", " -12", "-12dB", "", "nan", "inf", "-inf", "1e308", "400", "0.5", "-96.5"})
        check({{"--plan", logic, target}, {}, 1, "The target must be a number of decibels from -96 to 0, for example -12.\n"});
    check({{"--apply", logic, "x"}, testkit::turkish(), 1,
           QString::fromUtf8("Hedef -96 ile 0 arasında bir desibel sayısı olmalı, örneğin -12.\n")});
    // The ends of the range are targets; this folder then fails as a closed format.
    for (const QString target : {"0", "-96", "-0"})
        EXPECT_TRUE(runTrimly({"--plan", logic, target}).out.startsWith("Logic Pro project files"));
}

TEST(CommandLine, LeavesOtherArgumentsToTheWindow)
{
    testkit::Scratch s;
    const QString missing = s.path("nothing.song");
    for (const QStringList& args : {QStringList{"--plan", missing}, QStringList{"--Plan", missing, "-12"},
                                    QStringList{"plan", missing, "-12"}, QStringList{"--snapshot", missing}}) {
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
