// Lines of text as values: white space, quoting and tokens over a line's own
// UTF-8 bytes, nothing decoded but what a rule has to read. Bytes that are
// not UTF-8 read as one replacement character each, so nothing here can run
// past a line. Views returned point into the line.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVarLengthArray>

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace trimly {

inline bool isAsciiSpace(uchar b)
{
    return b == ' ' || (b >= 9 && b <= 13);
}

inline bool isAsciiAlnum(uchar b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

// The line without leading and trailing white space.
QByteArrayView trimmed(QByteArrayView line);

// Where the run of code points from `from` that are not white space (as
// trimmed() sees it) ends: at the next white space, or at the line's end.
qsizetype endOfWord(QByteArrayView line, qsizetype from);

// The values of a line, at most `most` of them: white-space separated, or
// quoted with ", ' or ` (quotes removed; an unterminated quote runs to the end
// of the line). A quote or a space followed by a combining mark is neither.
using Tokens = QVarLengthArray<QByteArrayView, 8>;
Tokens tokenize(QByteArrayView line, qsizetype most = std::numeric_limits<qsizetype>::max());

// Whether a word is this literal: inline, as rules ask it of most lines.
template <size_t N>
inline bool is(QByteArrayView word, const char (&literal)[N])
{
    return word.size() == qsizetype(N - 1) && std::memcmp(word.data(), literal, N - 1) == 0;
}

// The first value of a line by the full rules; firstToken() without its fast path.
QByteArrayView firstTokenByCharacters(QByteArrayView line);

// The first value of a line, or empty.
inline QByteArrayView firstToken(QByteArrayView line)
{
    // Most lines: ASCII spaces, then an unquoted ASCII word ended by the
    // line's end or by an ASCII space with ASCII after it, so that nothing
    // glues onto either end. The rest go by characters.
    const char* p = line.data();
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && isAsciiSpace(uchar(p[i])))
        ++i;
    if (i < n && uchar(p[i]) < 0x80 && p[i] != '"' && p[i] != '\'' && p[i] != '`') {
        qsizetype end = i;
        while (end < n && uchar(p[end]) < 0x80 && !isAsciiSpace(uchar(p[end])))
            ++end;
        if (end == n || (isAsciiSpace(uchar(p[end])) && (end + 1 == n || uchar(p[end + 1]) < 0x80)))
            return line.sliced(i, end - i);
    }
    return firstTokenByCharacters(line);
}

// The last value of a line, or empty.
QByteArrayView lastToken(QByteArrayView line);

// Where token `n` (0-based; quoted runs with their quotes, else runs of
// non-white-space) lies in the line: [first, second); none when the line has
// `n` tokens or fewer.
std::optional<std::pair<qsizetype, qsizetype>> tokenSpan(QByteArrayView line, int n);

// The line with its token `n` (0-based; quoted runs with their quotes, else
// runs of non-white-space) replaced by `text`; unchanged when it has `n`
// tokens or fewer.
QByteArray replaceToken(QByteArrayView line, int n, QByteArrayView text);

// A token as text.
inline QString textOf(QByteArrayView token) { return QString::fromUtf8(token); }

} // namespace trimly
