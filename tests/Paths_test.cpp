#include "Paths.h"
#include "TestKit.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace trimly;

TEST(PathBytes, GoBackToTheFileSystemExactlyAsTheyCame)
{
    const QByteArray cases[] = {
        "plain/ascii.wav",
        "T\xC3\xBCrk\xC3\xA7\x65/Gitar\xC4\xB1.wav",   // UTF-8
        "Gitar\xFD.wav",                                // Windows-1254
        "\xF0\x9F\x8E\xB8 guitar",                      // outside the BMP
        "\xC0\xAF overlong",                            // an overlong "/"
        "\xED\xB2\x80 encoded surrogate",               // U+DC80 spelt in UTF-8 must not alias a byte
        "cut \xE2\x82",                                 // a sequence cut short
        "\xF4\x90\x80\x80 past U+10FFFF",
        "\x80\xFF\xFE",
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        EXPECT_EQ(pathBytes(pathFromBytes(bytes)), bytes);
    }
    EXPECT_EQ(pathFromBytes("Gitar\xC4\xB1"), QString::fromUtf8("Gitarı"));
    EXPECT_NE(pathFromBytes("Gitar\xFD"), pathFromBytes("Gitar\xC3\xBD"));
}

TEST(PathBytes, ShowBytesThatAreNotUtf8Readably)
{
    // English readers get Windows-1252 (the tests run in English); Turkish
    // readers Windows-1254, checked through the command line.
    EXPECT_EQ(readable(pathFromBytes("Gitar\xFD \x80")), QString::fromUtf8("Gitarý €"));
    EXPECT_EQ(readable(pathFromBytes("\x81")), QString::fromUtf8("\uFFFD"));
    EXPECT_EQ(readable("plain"), "plain");
}

TEST(CleanPath, IsAbsoluteWithoutDotsOrTrailingSlashes)
{
    testkit::Scratch s;
    const QString root = QDir(s.path()).canonicalPath();
    QDir().mkpath(root + "/a/b");
    QDir().mkpath(root + "/x/y");
    ASSERT_TRUE(QFile::link(root + "/x/y", root + "/a/link"));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root + "/a/b"));
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {".", root + "/a/b"},
        {"./", root + "/a/b"},
        {"..", root + "/a"},
        {"Stems///", root + "/a/b/Stems"},
        {"../b/./c/../d.rpp", root + "/a/b/d.rpp"},
        {"/", "/"},
        {"/..", "/"},
        {"//a//b/", "/a/b"},
        // ".." after a link goes up from where the link points, as the system does.
        {root + "/a/link/..", root + "/x"},
        {root + "/a/link/z", root + "/a/link/z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(cleanPath(c.in), c.out);
    }
    QDir::setCurrent(before);
}

TEST(PathParts, SplitTheLastComponent)
{
    EXPECT_EQ(lastComponent("/a/b.rpp"), "b.rpp");
    EXPECT_EQ(lastComponent("/a/Stems/"), "Stems");
    EXPECT_EQ(lastComponent("/"), "/");
    EXPECT_EQ(parentOf("/a/b.rpp"), "/a");
    EXPECT_EQ(parentOf("/b.rpp"), "/");
    EXPECT_EQ(extensionOf("/a.b/c"), "");
    EXPECT_EQ(extensionOf("/a/c.tar.gz"), "gz");
    EXPECT_EQ(extensionOf("/a/Song.logicx/"), "logicx");
    EXPECT_EQ(extensionOf("/a/.hidden"), "hidden");
}
