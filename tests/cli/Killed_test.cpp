// An apply killed at any moment leaves no file at an output name but a whole
// copy (when the kill comes after it took its name); what it staged goes with
// a later run once it is a day old.
#include "Child.h"
#include "AudioFixtures.h"
#include "TestKit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <signal.h>
#include <sndfile.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

namespace {

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool isStaging(const QString& name)
{
    return name.size() == 19 && name.startsWith(QLatin1String(".ztrimly-"));
}

// Every file under a folder with the hash of its bytes.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        files[p] = QCryptographicHash::hash(testkit::readAll(p), QCryptographicHash::Sha256);
    }
    return files;
}

} // namespace

TEST(KilledApply, LeavesNoOutputNameAndItsStagingGoesOnceADayOld)
{
    testkit::Scratch s;
    const QString stems = s.folder("Stems");
    // Enough audio that the apply takes a while: twelve stereo float stems of ten seconds.
    for (int i = 0; i < 12; ++i)
        fixtures::writeSndfile(stems + "/Stem " + QString::number(i) + ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2,
                               fixtures::sine(480000, 2, 0.9f - 0.05f * float(i)));
    const auto before = snapshot(stems);

    // A whole apply, timed, so the kills below land across its run.
    const testkit::Measured whole = testkit::runMeasured({"--apply", stems, "-12"}, 120);
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(entries(s.path()), QStringList({"Stems", "Stems - Trimly -12"}));
    QDir(s.path("Stems - Trimly -12")).removeRecursively();

    int staged = 0;
    for (double share = 0.05; share < 1; share += 0.1) {
        SCOPED_TRACE(share);
        const pid_t pid = testkit::startTrimly({"--apply", stems, "-12"});
        std::this_thread::sleep_for(std::chrono::duration<double>(whole.seconds * share));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A run that got as far as naming its copy (the kill came after, or
        // too late) left it whole; any other leaves staging names only.
        const QString out = s.path("Stems - Trimly -12");
        if (QFileInfo::exists(out)) {
            EXPECT_EQ(entries(out).size(), 14);
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(fixtures::readSndfile(out + "/Stem " + QString::number(i) + ".wav").size(), 960000u);
            QDir(out).removeRecursively();
        }
        for (const QString& name : entries(s.path())) {
            EXPECT_TRUE(name == "Stems" || isStaging(name)) << name.toStdString();
            staged += isStaging(name);
        }
    }
    // Some kill came while the copy was being written.
    EXPECT_GT(staged, 0);

    // Once a day old, the staging goes with the next run.
    const timeval twoDaysAgo[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
    for (const QString& name : entries(s.path())) {
        if (isStaging(name)) {
            ASSERT_EQ(::utimes(QFile::encodeName(s.path(name)).constData(), twoDaysAgo), 0);
        }
    }
    const testkit::Measured again = testkit::runMeasured({"--apply", stems, "-12"}, 120);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(entries(s.path()), QStringList({"Stems", "Stems - Trimly -12"}));
    EXPECT_EQ(snapshot(stems), before);
}

TEST(InterruptedApply, StopsLeavingNothingAndSays130)
{
    // SIGINT (Ctrl+C) and SIGTERM end an apply through the stop flag: the
    // staged folder goes, no output name appears, the status is 130.
    testkit::Scratch s;
    const QString stems = s.folder("Stems");
    for (int i = 0; i < 12; ++i)
        fixtures::writeSndfile(stems + "/Stem " + QString::number(i) + ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2,
                               fixtures::sine(480000, 2, 0.9f - 0.05f * float(i)));
    const auto before = snapshot(stems);
    const testkit::Measured whole = testkit::runMeasured({"--apply", stems, "-12", "--threads", "1"}, 120);
    ASSERT_EQ(whole.status, 0);
    QDir(s.path("Stems - Trimly -12")).removeRecursively();

    int stopped = 0;
    for (const int signal : {SIGINT, SIGTERM})
        for (const double share : {0.2, 0.5}) {
            SCOPED_TRACE(testing::Message() << signal << " at " << share);
            const pid_t pid = testkit::startTrimly({"--apply", stems, "-12", "--threads", "1"});
            std::this_thread::sleep_for(std::chrono::duration<double>(whole.seconds * share));
            ::kill(pid, signal);
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 0) {   // it was done before the signal came
                EXPECT_EQ(entries(s.path()), QStringList({"Stems", "Stems - Trimly -12"}));
                QDir(s.path("Stems - Trimly -12")).removeRecursively();
                continue;
            }
            EXPECT_EQ(WEXITSTATUS(status), 130);
            EXPECT_EQ(entries(s.path()), QStringList{"Stems"});
            ++stopped;
        }
    EXPECT_GT(stopped, 0);
    EXPECT_EQ(snapshot(stems), before);
}
