#include "formats/reaper/Tree.h"
#include "Engine.h"
#include "TestKit.h"

#include <gtest/gtest.h>

using namespace trimly::reaper;

namespace {
const char* project =
    "<REAPER_PROJECT 0.1 \"6.0\"\n"
    "  <TRACK {ABC}\n"
    "    NAME \"Lead Vox\"\n"
    "\n"
    "    <ITEM\n"
    "      VOLPAN 0.5 0 1 -1\n"
    "      <SOURCE WAVE\n"
    "        FILE \"Audio\\lead 1.wav\"\n"
    "      >\n"
    "    >\n"
    "  >\n"
    "  <TRACK\n"
    "   >   \n"
    ">\n"
    ">\n"
    "TAIL\n";
}

TEST(Tree, BuildsTheSameBlocksFromLfAndCrLfText)
{
    const QString lf = project;
    QString crlf = lf;
    crlf.replace("\n", "\r\n");
    for (const QString& text : {lf, crlf}) {
        const QStringList lines = splitLines(text);
        EXPECT_EQ(lines.join('\n'), text);
        EXPECT_EQ(lines.size(), 17);
        EXPECT_EQ(lines.last(), "");
        const auto root = buildTree(lines);
        EXPECT_EQ(root->head, -1);
        EXPECT_EQ(root->lines, (std::vector<qint64>{0, 15}));   // surplus ">" ignored, TAIL kept
        ASSERT_EQ(root->kids.size(), 1u);
        const RNode& proj = *root->kids[0];
        EXPECT_EQ(proj.tag, "REAPER_PROJECT");
        ASSERT_EQ(proj.kids.size(), 2u);
        const RNode& track = *proj.kids[0];
        EXPECT_EQ(track.tag, "TRACK");
        EXPECT_EQ(track.head, 1);
        EXPECT_EQ(proj.lines, (std::vector<qint64>{1, 11}));
        EXPECT_EQ(track.lines, (std::vector<qint64>{2, 4}));   // the blank line is nobody's
        const RNode& item = *track.kids[0];
        EXPECT_EQ(item.lines, (std::vector<qint64>{5, 6}));
        EXPECT_EQ(kidAt(item, 6)->tag, "SOURCE");
        EXPECT_EQ(kidAt(item, 5), nullptr);
        EXPECT_EQ(proj.kids[1]->lines.size(), 0u);   // "   >   " closes the second track
        EXPECT_EQ(tokenize(lines[7]), (QStringList{"FILE", "Audio\\lead 1.wav"}));
        EXPECT_EQ(descendants(*root, "SOURCE").size(), 1u);
        EXPECT_EQ(descendants(proj, "TRACK").size(), 2u);
        EXPECT_EQ(descendants(track, "TRACK").size(), 0u);
    }
}

TEST(Tree, ToleratesAnOpeningLineThatEndsWithAClosingMark)
{
    const auto root = buildTree(splitLines("<A>\n>>\n>\n"));
    ASSERT_EQ(root->kids.size(), 1u);
    EXPECT_EQ(root->kids[0]->tag, "A>");
    EXPECT_EQ(root->kids[0]->lines, (std::vector<qint64>{1}));   // ">>" is a value line
}

TEST(Tree, BuildsWalksAndDropsDeepNestingWithoutRecursion)
{
    const int depth = 100000;
    QString text;
    text.reserve(depth * 12);
    for (int i = 0; i < depth; ++i)
        text += "<TRACK\n";
    for (int i = 0; i < depth; ++i)
        text += ">\n";
    auto root = buildTree(splitLines(text));
    EXPECT_EQ(descendants(*root, "TRACK").size(), size_t(depth));
    root.reset();
}

TEST(Tree, AnalysesADeeplyNestedProject)
{
    testkit::Scratch s;
    QByteArray text = "<REAPER_PROJECT\n  <TRACK\n    <ITEM\n";
    for (int i = 0; i < 100000; ++i)
        text += "<VOLENV\n";
    text += "ACT 1\nPT 0 1\n";
    const QString path = s.file("Deep.rpp", text);
    const trimly::Plan plan = trimly::analyseProject(path, -12);
    EXPECT_TRUE(plan.rows.empty());   // an item without a source: no audio, no row
}

TEST(Tokenize, FollowsTheQuotingRules)
{
    struct Case { QString line; QStringList tokens; };
    const Case cases[] = {
        {"  VOLPAN 1 0 -1 -1 1\r", {"VOLPAN", "1", "0", "-1", "-1", "1"}},
        {"FILE \"C:\\My Music\\a b.wav\" 1", {"FILE", "C:\\My Music\\a b.wav", "1"}},
        {"NAME 'say \"hi\"'", {"NAME", "say \"hi\""}},
        {"NAME `it's`", {"NAME", "it's"}},
        {"NAME \"unterminated run", {"NAME", "unterminated run"}},
        {"\"a\"b c", {"a", "b", "c"}},
        {"AUXRECV 0 1 1 0 0 0 0 0 0 -1:U 0 -1 ''", {"AUXRECV", "0", "1", "1", "0", "0", "0", "0", "0", "0", "-1:U", "0", "-1", ""}},
        {"a\"b c", {"a\"b", "c"}},
        {"", {}},
        {"   \t ", {}},
        {QString("NAME \"x\"") + QChar(0x301) + "y\"", {"NAME", QString("x\"") + QChar(0x301) + "y"}},
        {QString("NAME ") + QChar(0x1F3B5) + " z", {"NAME", QString(QChar(0x1F3B5)), "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(tokenize(c.line), c.tokens);
    }
}

TEST(ReplaceToken, ChangesOnlyThatSpan)
{
    struct Case { QString line; int n; QString text, result; };
    const Case cases[] = {
        {"      VOLPAN 0.5 0 1 -1\r", 1, "1", "      VOLPAN 1 0 1 -1\r"},
        {"      VOLPAN 0.5 0 1 -1", 5, "1", "      VOLPAN 0.5 0 1 -1"},
        {"      VOLPAN 0.5 0 1 -1", 4, "2", "      VOLPAN 0.5 0 1 2"},
        {"AUXRECV 0 1 1 0 0 0 0 0 0 -1:U 0 -1 ''", 3, "0.5", "AUXRECV 0 1 0.5 0 0 0 0 0 0 -1:U 0 -1 ''"},
        {"NAME \"a b\" 7", 2, "8", "NAME \"a b\" 8"},
        {"X\t1\t\t2", 2, "3", "X\t1\t\t3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(replaceToken(c.line, c.n, c.text), c.result);
    }
}

TEST(EnvelopeInUse, NeedsAnActiveSwitchAndPoints)
{
    struct Case { const char* text; bool used; };
    const Case cases[] = {
        {"<VOLENV2\nACT 0 -1\nPT 0 1 0\n>", false},
        {"<VOLENV2\nACT 1 -1\n>", false},
        {"<VOLENV2\nACT 1 -1\nPT 0 1 0\n>", true},
        {"<VOLENV2\nACT\nPT 0 1 0\n>", false},
        {"<VOLENV2\nPT 0 1 0\nACT 1\n>", true},
        {"<VOLENV2\nACT 1\n<X\nPT 0 1\n>\n>", false},   // points of a child block do not count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QStringList lines = splitLines(c.text);
        const auto root = buildTree(lines);
        EXPECT_EQ(envelopeInUse(*root->kids[0], lines), c.used);
    }
}
