// The file-system steps: new files and copies complete or not at all, never
// replacing anything; reads that say why they fail; staging and its clean-up.
#include "Context.h"
#include "Engine.h"
#include "files/Copy.h"
#include "files/NewFile.h"
#include "files/Place.h"
#include "files/Read.h"
#include "files/Staging.h"
#include "files/TemporaryFolder.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>

#include <gtest/gtest.h>

using namespace trimly;

using testkit::errorOf;

namespace {

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}
} // namespace

TEST(WriteNewFile, WritesCompleteFilesOnly)
{
    testkit::Scratch s;
    const QByteArray bytes(3 << 20, 'x');
    writeNewFile(s.path("a.rpp"), bytes);
    EXPECT_EQ(testkit::readAll(s.path("a.rpp")), bytes);

    failWritesAfterForTesting(1 << 20);   // a full disk part way through
    EXPECT_EQ(errorOf([&] { writeNewFile(s.path("b.rpp"), bytes); }), "Cannot write “b.rpp”: No space left on device");
    EXPECT_EQ(entries(s.path()), QStringList{"a.rpp"});
}

TEST(WriteNewFile, StreamsCompleteFilesOnly)
{
    // Appended in pieces, a header put in its place at the end, a false
    // start cut back: the file holds what was meant, under its name only
    // once it is complete.
    testkit::Scratch s;
    const QByteArray piece(1 << 20, 'x');
    writeNewFile(s.path("a.zip"), [&](NewFile& out) {
        out.append("HEAD", 4);
        out.append("wrong", 5);
        out.truncate(4);
        for (int i = 0; i < 3; ++i)
            out.append(piece.constData(), piece.size());
        EXPECT_EQ(out.size(), 4 + 3 * piece.size());
        EXPECT_EQ(entries(s.path()).size(), 1);   // staged under a hidden name
        EXPECT_FALSE(QFile::exists(s.path("a.zip")));
        out.overwrite(0, "head", 4);
    });
    EXPECT_EQ(testkit::readAll(s.path("a.zip")), "head" + piece.repeated(3));

    // The disk fills part way through the pieces; the filling fails; the name is taken.
    auto fill = [&](NewFile& out) {
        for (int i = 0; i < 3; ++i)
            out.append(piece.constData(), piece.size());
    };
    failWritesAfterForTesting(piece.size() + 10);
    EXPECT_EQ(errorOf([&] { writeNewFile(s.path("b.zip"), fill); }), "Cannot write “b.zip”: No space left on device");
    EXPECT_EQ(errorOf([&] { writeNewFile(s.path("c.zip"), [&](NewFile& out) {
                  fill(out);
                  throw Cancelled();
              }); }),
              "Cancelled.");
    EXPECT_EQ(errorOf([&] { writeNewFile(s.path("a.zip"), fill); }), "Cannot write “a.zip”: File exists");
    EXPECT_EQ(entries(s.path()), QStringList{"a.zip"});
    EXPECT_EQ(testkit::readAll(s.path("a.zip")), "head" + piece.repeated(3));
}

TEST(WriteNewFile, NeverReplacesAFileThatExists)
{
    testkit::Scratch s;
    s.file("taken.rpp", "original");
    EXPECT_EQ(errorOf([&] { writeNewFile(s.path("taken.rpp"), "new"); }), "Cannot write “taken.rpp”: File exists");
    EXPECT_EQ(testkit::readAll(s.path("taken.rpp")), "original");
    EXPECT_EQ(entries(s.path()), QStringList{"taken.rpp"});

    // A name taken at the last moment, after the temporary file was written.
    const QString temp = s.file(".late.tmp", "complete");
    s.file("late.rpp", "someone else's");
    EXPECT_EQ(errorOf([&] { moveIntoPlace(temp, s.path("late.rpp")); }), "Cannot write “late.rpp”: File exists");
    EXPECT_EQ(testkit::readAll(s.path("late.rpp")), "someone else's");

    s.folder("dir");
    s.folder("dir.tmp");
    EXPECT_EQ(errorOf([&] { moveIntoPlace(s.path("dir.tmp"), s.path("dir")); }), "Cannot write “dir”: File exists");
}

TEST(CopyFile, CopiesRegularFilesOnlyAndReplacesNothing)
{
    testkit::Scratch s;
    s.file("src/a.txt", "a");
    copyFile(s.path("src/a.txt"), s.path("b.txt"));
    EXPECT_EQ(testkit::readAll(s.path("b.txt")), "a");
    EXPECT_EQ(errorOf([&] { copyFile(s.path("src/a.txt"), s.path("b.txt")); }), "Cannot write “b.txt”: File exists");
    EXPECT_EQ(errorOf([&] { makeDirectory(s.path("x/y")); }), "Cannot create the folder “y”: No such file or directory");

    // A folder, a pipe and a link to a device are refused at once: none is
    // followed, read without end or waited on.
    ASSERT_EQ(::mkfifo(QFile::encodeName(s.path("pipe.wav")).constData(), 0666), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", s.path("zero.wav")));
    for (const char* name : {"src", "pipe.wav", "zero.wav"}) {
        EXPECT_EQ(errorOf([&] { copyFile(s.path(name), s.path(QString(name) + ".copy")); }),
                  QString("Cannot copy “%1”: it is not a regular file").arg(name));
        EXPECT_EQ(errorOf([&] { readWholeFile(s.path(name)); }),
                  QString("Cannot read “%1”: it is not a regular file").arg(name));
        EXPECT_FALSE(QFileInfo::exists(s.path(QString(name) + ".copy")));
    }
}

TEST(ReadWholeFile, ReadsEveryByteOrSaysWhy)
{
    testkit::Scratch s;
    QByteArray bytes(100000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    EXPECT_EQ(readWholeFile(s.file("a.bin", bytes)), bytes);
    EXPECT_EQ(readWholeFile(s.file("empty", "")), "");
    EXPECT_EQ(errorOf([&] { readWholeFile(s.path("none")); }), "Cannot read “none”: No such file or directory");
}

TEST(StagingNames, AreShortHiddenAndBesideTheFinalName)
{
    testkit::Scratch s;
    // The longest name the file system allows still stages and lands.
    const QString longest = s.path(QString(251, 'n') + ".rpp");
    const QString staged = temporaryNameFor(longest);
    EXPECT_EQ(QFileInfo(staged).path(), s.path());
    EXPECT_TRUE(QFileInfo(staged).fileName().startsWith(".ztrimly-"));
    EXPECT_LE(QFileInfo(staged).fileName().size(), 19);
    writeNewFile(longest, "x");
    EXPECT_EQ(testkit::readAll(longest), "x");
    EXPECT_EQ(entries(s.path()).size(), 1);
}

TEST(TemporaryFolder, IsNewAndGoesWithEverythingInIt)
{
    testkit::Scratch s;
    qputenv("TMPDIR", QFile::encodeName(s.path()));
    QString where;
    {
        TemporaryFolder temp;
        where = temp.path();
        EXPECT_TRUE(QFileInfo(where).fileName().startsWith("ztrimly-"));
        EXPECT_EQ(QFileInfo(where).fileName().size(), 8 + 36);
        s.file(QFileInfo(where).fileName() + "/deep/a.wav", "x");
        // A link inside is removed, never followed.
        s.file("keep.txt", "kept");
        ASSERT_TRUE(QFile::link(s.path(), where + "/up"));
    }
    qunsetenv("TMPDIR");
    EXPECT_FALSE(QFileInfo::exists(where));
    EXPECT_EQ(testkit::readAll(s.path("keep.txt")), "kept");
}

TEST(WriteNewCopy, TakesTheNextFreeNameWhenAnotherRunTakesItsName)
{
    // Another process writes the chosen name between choosing and placing:
    // the copy moves on to the next free name, never replacing theirs.
    testkit::Scratch s;
    const QString project = s.file("Mix.rpp", "project");
    int placed = 0;
    beforePlacingForTesting([&](const QString& name) {
        if (placed++ == 0) {
            QFile f(name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("theirs");
        }
    });
    EXPECT_EQ(writeNewCopy({project, -12, Measure::peak, {}}, "ours"), s.path("Mix - Trimly -12 (2).rpp"));
    beforePlacingForTesting({});
    EXPECT_EQ(testkit::readAll(s.path("Mix - Trimly -12.rpp")), "theirs");
    EXPECT_EQ(testkit::readAll(s.path("Mix - Trimly -12 (2).rpp")), "ours");
    EXPECT_EQ(entries(s.path()), QStringList({"Mix - Trimly -12 (2).rpp", "Mix - Trimly -12.rpp", "Mix.rpp"}));

    const QString staged = temporaryNameFor(s.path("Stems - Trimly -12"));
    makeDirectory(staged);
    s.folder("Stems");
    s.folder("Stems - Trimly -12");
    EXPECT_EQ(placeNewCopy({s.path("Stems"), -12, Measure::peak, {}}, staged), s.path("Stems - Trimly -12 (2)"));
}

TEST(WriteNewCopy, ClearsStagingLeftByAKilledRunOnceItIsOld)
{
    testkit::Scratch s;
    const QString project = s.file("Mix.rpp", "project");
    const QString old = s.file(".ztrimly-abcdefghij", "left by a killed run");
    const QString oldFolder = s.folder(".ztrimly-0123456789");
    s.file(".ztrimly-0123456789/a.wav", "x");
    const QString young = s.file(".ztrimly-youngyoung", "another run at work");
    const QString other = s.file(".ztrimly-notours", "not a name of ours");
    const timeval twoDaysAgo[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
    for (const QString& path : {old, oldFolder, other})
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), twoDaysAgo), 0);
    writeNewCopy({project, -12, Measure::peak, {}}, "ours");
    EXPECT_EQ(entries(s.path()),
              QStringList({".ztrimly-notours", ".ztrimly-youngyoung", "Mix - Trimly -12.rpp", "Mix.rpp"}));
}
