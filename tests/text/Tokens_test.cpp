// The text rules of project lines: white space, tokens and their spans.
#include "text/Tokens.h"
#include "text/Patterns.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

using namespace trimly;

namespace {
const QString note = QString::fromUtf8("\xF0\x9F\x8E\xB5");   // outside the BMP

QStringList texts(const Tokens& tokens)
{
    QStringList out;
    for (QByteArrayView t : tokens)
        out << textOf(t);
    return out;
}
} // namespace

TEST(Trimmed, DropsWhiteSpaceByCodePointsAtBothEnds)
{
    struct Case { QString line, expected; };
    const Case cases[] = {
        {"  VOLPAN 1 0\r", "VOLPAN 1 0"},
        {"\t>\v", ">"},
        {" \t ", ""},
        {"", ""},
        {QString("%1a b%2").arg(QChar(0x3000), QChar(0xA0)), "a b"},
        {QString(" %1a").arg(QChar(0x301)), QString(QChar(0x301)) + "a"},   // a mark after a space does not keep it
        {QString("a%1").arg(QChar(0x2028)) + note, QString("a%1").arg(QChar(0x2028)) + note},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(textOf(trimmed(c.line.toUtf8())), c.expected);
    }
    // Bytes that are not UTF-8 stay as they are.
    EXPECT_EQ(trimmed(" \xFF\xC3 "), QByteArrayView("\xFF\xC3"));
}

TEST(EndOfWord, StopsAtTheNextWhiteSpaceOrTheEnd)
{
    struct Case { QString line; qsizetype from; QString word; };
    const Case cases[] = {
        {"<TRACK {ABC}", 1, "TRACK"},
        {"<TRACK", 1, "TRACK"},
        {"< TRACK", 1, ""},
        {"<" + note + QChar(0x3000) + "x", 1, note},
        {QString("<a%1b").arg(QChar(0x301)), 1, QString("a") + QChar(0x301) + "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const QByteArray line = c.line.toUtf8();
        EXPECT_EQ(textOf(line.sliced(c.from, endOfWord(line, c.from) - c.from)), c.word);
    }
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
        {QString("NAME x") + QChar(0x200D) + " y", {"NAME", QString("x") + QChar(0x200D) + " y"}},   // a joiner glues the space on
        {QString("\"a\"") + QChar(0x301) + " b\" c", {QString("a\"") + QChar(0x301) + " b", "c"}},   // a quote with a mark does not close
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(texts(tokenize(c.line.toUtf8())), c.tokens);
        if (!c.tokens.isEmpty()) {
            EXPECT_EQ(texts(tokenize(c.line.toUtf8(), 1)), c.tokens.mid(0, 1));
            EXPECT_EQ(textOf(firstToken(c.line.toUtf8())), c.tokens.first());
            EXPECT_EQ(textOf(lastToken(c.line.toUtf8())), c.tokens.last());
        }
    }
    // White space that is not ASCII separates values too; a space glued to a mark does not.
    EXPECT_EQ(texts(tokenize(QString("a%1b%2c").arg(QChar(0x3000), QChar(0xA0)).toUtf8())), QStringList({"a", "b", "c"}));
    EXPECT_EQ(texts(tokenize(QString("a %1b c").arg(QChar(0x301)).toUtf8())), QStringList({QString("a ") + QChar(0x301) + "b", "c"}));
    EXPECT_EQ(textOf(firstToken(QString(" %1b c").arg(QChar(0x301)).toUtf8())), QString(" ") + QChar(0x301) + "b");
    EXPECT_EQ(textOf(firstToken(QString("ab%1 c").arg(QChar(0x301)).toUtf8())), QString("ab") + QChar(0x301));
}

TEST(Tokenize, SplitsPlainTextAsTheRulesSay)
{
    // Lines of ASCII and letters beyond it (no white space, marks or joiners
    // there): runs between white space, and runs from a quote to the same
    // quote or the line's end. Lines of ASCII alone and lines with a letter
    // beyond it are read differently and must agree.
    auto expected = [](QByteArrayView line) {
        QStringList tokens;
        qsizetype i = 0;
        auto space = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
        while (i < line.size()) {
            if (space(line[i])) {
                ++i;
            } else if (line[i] == '"' || line[i] == '\'' || line[i] == '`') {
                qsizetype close = line.indexOf(line[i], i + 1);
                if (close < 0)
                    close = line.size();
                tokens << textOf(line.sliced(i + 1, close - i - 1));
                i = close + 1;
            } else {
                const qsizetype from = i;
                while (i < line.size() && !space(line[i]))
                    ++i;
                tokens << textOf(line.sliced(from, i - from));
            }
        }
        return tokens;
    };
    const char alphabet[] = {' ', ' ', '\t', '\r', '\v', 'a', 'B', '1', '.', '-', '"', '\'', '`', '<', '>'};
    QRandomGenerator random(5);
    for (int round = 0; round < 20000; ++round) {
        QByteArray line;
        const int length = random.bounded(14);
        for (int i = 0; i < length; ++i)
            line += alphabet[random.bounded(int(std::size(alphabet)))];
        for (const QByteArray& text : {line, line + " \xC3\xA9", "\xC3\xA9" + line, line + "\xC3\xA9 x"}) {
            const QStringList tokens = expected(text);
            ASSERT_EQ(texts(tokenize(text)), tokens) << text.toStdString();
            ASSERT_EQ(texts(tokenize(text, 2)), tokens.mid(0, 2)) << text.toStdString();
            ASSERT_EQ(textOf(firstToken(text)), tokens.value(0)) << text.toStdString();
            ASSERT_EQ(textOf(lastToken(text)), tokens.isEmpty() ? QString() : tokens.last()) << text.toStdString();
        }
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
        EXPECT_EQ(QString::fromUtf8(replaceToken(c.line.toUtf8(), c.n, c.text.toUtf8())), c.result);
    }
}

TEST(ReplaceToken, CountsTokensExactlyAsTheirPatternDoes)
{
    // The rewrite works on bytes; the token pattern is the definition. Lines
    // of quotes, ASCII and every kind of Unicode white space and mark, checked
    // against the pattern run over the same text as UTF-16.
    const Pattern token = compilePattern("\"[^\"]*\"|'[^']*'|`[^`]*`|[^\\s]+");
    const char32_t alphabet[] = {' ',    '\t',   '\v',   '\r',   'a',    '1',    '"',    '\'',   '`',    0x85,   0xA0,
                                 0x1680, 0x180E, 0x2000, 0x200A, 0x200B, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
                                 0xFEFF, 0x301,  0x200D, 0x1F3B5};
    QRandomGenerator random(7);
    for (int round = 0; round < 20000; ++round) {
        QString line;
        const int length = random.bounded(12);
        for (int i = 0; i < length; ++i)
            line += QString::fromUcs4(&alphabet[random.bounded(int(std::size(alphabet)))], 1);
        const auto matches = allMatches(token, line);
        const int n = random.bounded(4);
        QString expected = line;
        if (size_t(n) < matches.size())
            expected.replace(matches[size_t(n)][0].location, matches[size_t(n)][0].length, "X");
        ASSERT_EQ(QString::fromUtf8(replaceToken(line.toUtf8(), n, "X")), expected) << line.toStdString() << " n=" << n;
    }
    // Every code point: white space for the pattern or not.
    for (char32_t c = 1; c < 0x110000; ++c) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        const QString line = "a" + QString::fromUcs4(&c, 1) + "b";
        const bool space = allMatches(token, line).size() == 2;
        ASSERT_EQ(replaceToken(line.toUtf8(), 1, "X") == ("a" + QString::fromUcs4(&c, 1) + "X").toUtf8(), space) << uint(c);
    }
}
