#include "Engine.h"
#include "Files.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>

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

TEST(CopyItem, CopiesFoldersWholeAndReplacesNothing)
{
    testkit::Scratch s;
    s.file("src/a.txt", "a");
    s.file("src/deep/b.txt", "b");
    copyItem(s.path("src"), s.path("dst"));
    EXPECT_EQ(testkit::readAll(s.path("dst/deep/b.txt")), "b");
    EXPECT_EQ(errorOf([&] { copyItem(s.path("src/a.txt"), s.path("dst/a.txt")); }), "Cannot write “a.txt”: File exists");
    EXPECT_EQ(errorOf([&] { makeDirectory(s.path("x/y")); }), "Cannot create the folder “y”: No such file or directory");
}
