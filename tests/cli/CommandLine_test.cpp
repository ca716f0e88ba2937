#include "TestKit.h"

#include <QDir>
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
