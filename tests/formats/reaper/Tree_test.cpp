#include "formats/reaper/Tree.h"
#include "Engine.h"
#include "TestKit.h"
#include "text/Tokens.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace trimly;
using namespace trimly::reaper;

namespace {
// Where each line starts.
std::vector<qint64> starts(const Lines& lines)
{
    std::vector<qint64> out;
    for (qint64 at = 0; at < lines.end(); at = lines.next(at))
        out.push_back(at);
    return out;
}

// A block's own lines, as line numbers.
std::vector<qint64> own(const RNode& node, const Lines& lines)
{
    const std::vector<qint64> all = starts(lines);
    std::vector<qint64> out;
    eachOwnLine(node, lines, [&](qint64 at, QByteArrayView line, const RNode* kid) {
        EXPECT_EQ(line, lines[at]);
        EXPECT_EQ(kid != nullptr, line.trimmed().startsWith('<'));
        out.push_back(std::find(all.begin(), all.end(), at) - all.begin());
    });
    return out;
}
} // namespace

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
    const QByteArray lf = project;
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    for (const QByteArray& text : {lf, crlf}) {
        const Lines lines(text);
        const std::vector<qint64> at = starts(lines);
        QByteArrayList joined;
        for (qint64 i : at)
            joined << lines[i].toByteArray();
        EXPECT_EQ(joined.join('\n'), text);
        ASSERT_EQ(at.size(), 17u);
        EXPECT_EQ(lines[at[16]], "");
        const auto root = buildTree(lines);
        EXPECT_EQ(root->head(), -1);
        EXPECT_EQ(own(root.root(), lines), (std::vector<qint64>{0, 15}));   // surplus ">" ignored, TAIL kept
        ASSERT_EQ(root->kids().size(), 1u);
        const RNode& proj = *root->kids()[0];
        EXPECT_EQ(proj.tag(), "REAPER_PROJECT");
        ASSERT_EQ(proj.kids().size(), 2u);
        const RNode& track = *proj.kids()[0];
        EXPECT_EQ(track.tag(), "TRACK");
        EXPECT_EQ(track.head(), at[1]);
        EXPECT_EQ(own(proj, lines), (std::vector<qint64>{1, 11}));
        EXPECT_EQ(own(track, lines), (std::vector<qint64>{2, 4}));   // the blank line is nobody's
        const RNode& item = *track.kids()[0];
        EXPECT_EQ(own(item, lines), (std::vector<qint64>{5, 6}));
        EXPECT_EQ(kidAt(item, at[6])->tag(), "SOURCE");
        EXPECT_EQ(kidAt(item, at[5]), nullptr);
        EXPECT_EQ(own(*proj.kids()[1], lines).size(), 0u);   // "   >   " closes the second track
        EXPECT_EQ(proj.kids()[1]->to(), at[13]);
        EXPECT_EQ(proj.to(), at[14]);
        EXPECT_EQ(trimmed(lines[at[7]]), "FILE \"Audio\\lead 1.wav\"");
        EXPECT_EQ(descendants(root.root(), "SOURCE").size(), 1u);
        EXPECT_EQ(descendants(proj, "TRACK").size(), 2u);
        EXPECT_EQ(descendants(track, "TRACK").size(), 0u);
    }
}

TEST(Tree, ToleratesAnOpeningLineThatEndsWithAClosingMark)
{
    const Lines lines("<A>\n>>\n>\n");
    const auto root = buildTree(lines);
    ASSERT_EQ(root->kids().size(), 1u);
    EXPECT_EQ(root->kids()[0]->tag(), "A>");
    EXPECT_EQ(own(*root->kids()[0], lines), (std::vector<qint64>{1}));   // ">>" is a value line
}

TEST(Tree, OpensAndClosesBlocksOnlyWhereALineStarts)
{
    // Only white space may come before the "<" or ">" of a line that opens
    // or closes a block; white space other than ASCII counts, a mark does not.
    struct Case { QString text; QStringList tags; int topKids; };
    const Case cases[] = {
        {"<A\nx <B\n>\n", {"A"}, 1},
        {QString("%1<A\n%2>\n<B\n>\n").arg(QChar(0xA0), QChar(0x3000)), {"A", "B"}, 2},
        {QString("<A\n%1<B\n>\n<C\n").arg(QChar(0x301)), {"A", "C"}, 2},
        {"<A\n  x > y\n\t\r<B\r\n \v>\r\n>\n<C\n", {"A", "B", "C"}, 2},
        {"<A <B>\n>\n<C", {"A", "C"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const Lines lines(c.text.toUtf8());
        const auto root = buildTree(lines);
        QStringList tags;
        for (const RNode& node : root->below())
            tags << textOf(node.tag());
        EXPECT_EQ(tags, c.tags);
        EXPECT_EQ(int(root->kids().size()), c.topKids);
    }
}

// The blocks as a reading line by line finds them: a line opens one when it
// starts with "<" once trimmed, closes the innermost open one when it is ">".
struct Block {
    QString tag;
    qint64 head, to;
    size_t below, kids;
    bool operator==(const Block&) const = default;
};

std::vector<Block> lineByLine(const Lines& lines)
{
    std::vector<Block> blocks{{"", -1, lines.end(), 0, 0}};
    std::vector<size_t> open{0};
    for (qint64 at = 0; at < lines.end(); at = lines.next(at)) {
        const QByteArrayView line = trimmed(lines[at]);
        if (line.startsWith('<')) {
            const QList<uint> points = QString::fromUtf8(line.sliced(1)).toUcs4();
            QString tag;
            for (uint c : points) {
                if (QChar::isSpace(c))
                    break;
                tag += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
            }
            ++blocks[open.back()].kids;
            open.push_back(blocks.size());
            blocks.push_back({tag, at, lines.end(), 0, 0});
        } else if (line == ">" && open.size() >= 2) {
            blocks[open.back()].to = lines.next(at);
            blocks[open.back()].below = blocks.size() - open.back() - 1;
            open.pop_back();
        }
    }
    for (size_t o : open)
        blocks[o].below = blocks.size() - o - 1;
    return blocks;
}

TEST(Tree, FindsTheBlocksALineByLineReadingFinds)
{
    const QString pieces[] = {"<A", "<B x", ">", " >", "\t>\r", "> x", ">>", "x <C", "  x > y", "", "  ",
                              QString(QChar(0xA0)) + "<D", QString(QChar(0x3000)) + ">", QString(QChar(0x301)) + "<E",
                              "<F" + QString(QChar(0x2003)) + "g", "\r", "<", "NAME \"<x>\""};
    QRandomGenerator random(11);
    for (int round = 0; round < 3000; ++round) {
        QStringList text;
        const int count = random.bounded(30);
        for (int i = 0; i < count; ++i)
            text << pieces[random.bounded(int(std::size(pieces)))];
        const QByteArray bytes = text.join(random.bounded(2) ? "\n" : "\r\n").toUtf8() + (random.bounded(2) ? "\n" : "");
        const Lines lines(bytes);
        const auto root = buildTree(lines);
        std::vector<Block> found{{"", root->head(), root->to(), root->below().size(), root->kids().size()}};
        for (const RNode& node : root->below())
            found.push_back({textOf(node.tag()), node.head(), node.to(), node.below().size(), node.kids().size()});
        ASSERT_EQ(found, lineByLine(lines)) << bytes.toStdString();
    }
}

TEST(Tree, BuildsWalksAndDropsDeepNestingWithoutRecursion)
{
    const int depth = 100000;
    QByteArray text;
    text.reserve(depth * 12);
    for (int i = 0; i < depth; ++i)
        text += "<TRACK\n";
    for (int i = 0; i < depth; ++i)
        text += ">\n";
    const Lines lines(text);
    const auto root = buildTree(lines);
    EXPECT_EQ(descendants(root.root(), "TRACK").size(), size_t(depth));
    EXPECT_EQ(descendants(*root->kids()[0]->kids()[0], "TRACK").size(), size_t(depth - 2));
    EXPECT_EQ(root->kids()[0]->to(), lines.end() - 1);   // closed by the last ">"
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
        const Lines lines(c.text);
        const auto root = buildTree(lines);
        EXPECT_EQ(envelopeInUse(*root->kids()[0], lines), c.used);
    }
}

TEST(Tree, PassesOverOnlyLinesThatCannotStartWithTheWordsAsked)
{
    // The walker that looks at first bytes must report every kid and every
    // own line whose first token is the word asked, as the line-by-line
    // walker reads them, however the line is spaced, quoted or marked.
    const QString pieces[] = {"<A", ">", "NAME x", "NAMEX 1", "NAME", "  NAME\t1\r", "\"NAME\" 2", "NAME\"x\"",
                              QString(QChar(0xA0)) + "NAME 3", "NAME" + QString(QChar(0x301)) + " 4",
                              "NAME " + QString(QChar(0x301)) + "5", "NAMES", "name", "\tNAME", "x NAME", "", "NA"};
    QRandomGenerator random(12);
    for (int round = 0; round < 2000; ++round) {
        QStringList text;
        const int count = random.bounded(24);
        for (int i = 0; i < count; ++i)
            text << QString(random.bounded(3), ' ') + pieces[random.bounded(int(std::size(pieces)))];
        const QByteArray bytes = text.join("\n").toUtf8() + (random.bounded(2) ? "\n" : "");
        const Lines lines(bytes);
        const Tree tree(lines);
        std::vector<const RNode*> nodes{&tree.root()};
        for (const RNode& node : tree->below())
            nodes.push_back(&node);
        for (const RNode* node : nodes) {
            // Line by line: each kid once, at its opening line, and the own
            // lines whose first token is the word.
            std::vector<std::pair<qint64, const RNode*>> expected, got;
            auto kid = node->kids().begin();
            for (qint64 at = node->head() < 0 ? 0 : lines.next(node->head()); at < node->to();) {
                if (kid != node->kids().end() && (*kid)->head() == at) {
                    expected.push_back({at, *kid});
                    at = (*kid++)->to();
                    continue;
                }
                if (is(firstToken(lines[at]), "NAME"))
                    expected.push_back({at, nullptr});
                at = lines.next(at);
            }
            auto mayBe = [](const char* word, const char* end) { return startsWith(word, end, "NAME"); };
            eachOwnLineThatMayBe(*node, lines, mayBe, [&](qint64 at, QByteArrayView line, const RNode* kid) {
                if (!kid) {
                    EXPECT_EQ(line, lines[at]);
                }
                if (kid || is(firstToken(line), "NAME"))
                    got.push_back({at, kid});
            });
            ASSERT_EQ(got, expected) << bytes.toStdString();
        }
    }
}
