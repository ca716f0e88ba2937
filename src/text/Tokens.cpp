#include "text/Tokens.h"

#include <QChar>

#include <cstring>

namespace trimly {

namespace {

// Code points of a line's UTF-8 bytes. Bytes that are not UTF-8 read as one
// replacement character each, so nothing here can run past the line.
class CodePoints {
public:
    explicit CodePoints(QByteArrayView line) : p(reinterpret_cast<const uchar*>(line.data())), n(line.size()) {}
    qsizetype size() const { return n; }
    uchar byte(qsizetype i) const { return p[i]; }

    // The code point at `i`; `len` receives its length in bytes.
    char32_t at(qsizetype i, int& len) const
    {
        const uchar b = p[i];
        if (b < 0x80) {
            len = 1;
            return b;
        }
        const int want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (want == 0 || i + want > n) {
            len = 1;
            return 0xFFFD;
        }
        char32_t c = b & (0x7F >> want);
        for (int k = 1; k < want; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                len = 1;
                return 0xFFFD;
            }
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        len = want;
        return c;
    }

    // The start of the code point that ends at `end`.
    qsizetype before(qsizetype end) const
    {
        qsizetype i = end - 1;
        for (int k = 0; k < 3 && i > 0 && (p[i] & 0xC0) == 0x80; ++k)
            --i;
        int len = 0;
        at(i, len);
        return i + len == end ? i : end - 1;
    }

private:
    const uchar* p;
    qsizetype n;
};

bool isSpace(char32_t c)
{
    return c < 0x80 ? (c == ' ' || (c >= 9 && c <= 13)) : QChar::isSpace(c);
}

// White space as the token pattern's "\s" sees it (Unicode separators and the
// horizontal and vertical spaces).
bool isPatternSpace(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= 9 && c <= 13);
    switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool extends(char32_t c)
{
    // Marks and the joiners that glue the next character on.
    if (c < 0x300)
        return false;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
        return true;
    default:
        return c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
    }
}

// Walks a line by user-perceived characters: a code point with the marks and
// joined characters that follow it.
class Characters {
public:
    explicit Characters(QByteArrayView line) : u(line) {}
    qsizetype size() const { return u.size(); }

    // The end of the character that starts at `i`.
    qsizetype next(qsizetype i) const
    {
        int len = 0;
        u.at(i, len);
        i += len;
        while (i < u.size() && u.byte(i) >= 0x80) {
            const char32_t c = u.at(i, len);
            if (!extends(c))
                break;
            i += len;
            if (c == 0x200D && i < u.size()) {   // the joined character belongs too
                u.at(i, len);
                i += len;
            }
        }
        return i;
    }

    // The character at `i` when it is one code point alone, else none (0).
    char32_t plain(qsizetype i, qsizetype& end) const
    {
        int len = 0;
        const char32_t c = u.at(i, len);
        end = next(i);
        return end == i + len ? c : 0;
    }

private:
    CodePoints u;
};

bool isQuote(char32_t c)
{
    return c == '"' || c == '\'' || c == '`';
}

// Whether the byte at `i` is an ASCII character standing alone: nothing that
// could glue onto it (a mark, a joiner) follows. The fast paths below step
// over such bytes one at a time and leave everything else to the full rules.
bool plainAscii(QByteArrayView line, qsizetype i)
{
    return uchar(line[i]) < 0x80 && (i + 1 == line.size() || uchar(line[i + 1]) < 0x80);
}

// Whether every byte of the line is ASCII.
bool allAscii(QByteArrayView line)
{
    uchar any = 0;
    for (const char c : line)
        any |= uchar(c);
    return any < 0x80;
}

// Calls `take(token)` for each token in order until it returns false.
template <typename Take>
void eachToken(QByteArrayView line, Take take)
{
    // Lines of ASCII alone (nearly all): a code point is a byte and nothing
    // glues onto anything, so the tokens are plain runs and quoted spans.
    if (allAscii(line)) {
        const char* p = line.data();
        const qsizetype n = line.size();
        qsizetype i = 0;
        while (true) {
            while (i < n && isAsciiSpace(uchar(p[i])))
                ++i;
            if (i == n)
                return;
            if (isQuote(uchar(p[i]))) {
                const void* close = std::memchr(p + i + 1, p[i], size_t(n - i - 1));
                const qsizetype to = close ? static_cast<const char*>(close) - p : n;
                if (!take(line.sliced(i + 1, to - i - 1)))
                    return;
                i = to < n ? to + 1 : to;
                continue;
            }
            qsizetype to = i + 1;
            while (to < n && !isAsciiSpace(uchar(p[to])))
                ++to;
            if (!take(line.sliced(i, to - i)))
                return;
            i = to;
        }
    }
    const Characters chars(line);
    qsizetype i = 0;
    while (i < chars.size()) {
        while (i < chars.size() && isAsciiSpace(uchar(line[i])) && plainAscii(line, i))
            ++i;
        if (i == chars.size())
            return;
        qsizetype end = 0;
        const char32_t c = chars.plain(i, end);
        if (c && isSpace(c)) {
            i = end;
            continue;
        }
        if (c && isQuote(c)) {
            const qsizetype from = end;
            qsizetype to = from;
            qsizetype after = 0;
            while (to < chars.size()) {
                if (plainAscii(line, to) && uchar(line[to]) != c) {
                    ++to;
                    continue;
                }
                if (chars.plain(to, after) == c)
                    break;
                to = after;
            }
            if (!take(line.sliced(from, to - from)))
                return;
            i = to < chars.size() ? to + 1 : to;
            continue;
        }
        qsizetype to = i;
        while (to < chars.size()) {
            if (!isAsciiSpace(uchar(line[to])) && plainAscii(line, to)) {
                ++to;
                continue;
            }
            qsizetype after = 0;
            const char32_t d = chars.plain(to, after);
            if (d && isSpace(d))
                break;
            to = after;
        }
        if (!take(line.sliced(i, to - i)))
            return;
        i = to;
    }
}

} // namespace

QByteArrayView trimmed(QByteArrayView line)
{
    const CodePoints u(line);
    qsizetype a = 0;
    qsizetype b = u.size();
    // ASCII ends first; code points (not characters: a mark after a space
    // does not keep it) for the rest.
    while (a < b && isAsciiSpace(u.byte(a)))
        ++a;
    while (b > a && isAsciiSpace(u.byte(b - 1)))
        --b;
    if (a == b || (u.byte(a) < 0x80 && u.byte(b - 1) < 0x80))   // ended by ASCII that is not white space
        return line.sliced(a, b - a);
    int len = 0;
    while (a < b && isSpace(u.at(a, len)))
        a += len;
    while (b > a) {
        const qsizetype c = u.before(b);
        if (!isSpace(u.at(c, len)))
            break;
        b = c;
    }
    return line.sliced(a, b - a);
}

qsizetype endOfWord(QByteArrayView line, qsizetype from)
{
    const CodePoints u(line);
    qsizetype end = from;
    int len = 0;
    while (end < u.size() && !isSpace(u.at(end, len)))
        end += len;
    return end;
}

QByteArrayView firstTokenByCharacters(QByteArrayView line)
{
    QByteArrayView first;
    eachToken(line, [&](QByteArrayView t) {
        first = t;
        return false;
    });
    return first;
}

Tokens tokenize(QByteArrayView line, qsizetype most)
{
    Tokens tokens;
    if (most <= 0)
        return tokens;
    eachToken(line, [&](QByteArrayView t) {
        tokens.push_back(t);
        return qsizetype(tokens.size()) < most;
    });
    return tokens;
}

QByteArrayView lastToken(QByteArrayView line)
{
    QByteArrayView last;
    eachToken(line, [&](QByteArrayView t) {
        last = t;
        return true;
    });
    return last;
}

std::optional<std::pair<qsizetype, qsizetype>> tokenSpan(QByteArrayView line, int n)
{
    // The tokens of the pattern "[^"]*"|'[^']*'|`[^`]*`|[^\s]+, by code points.
    const CodePoints u(line);
    qsizetype pos = 0;
    int count = 0;
    while (n >= 0 && pos < u.size()) {
        int len = 0;
        const char32_t c = u.at(pos, len);
        qsizetype end = -1;
        if (isQuote(c)) {
            const void* close = std::memchr(line.data() + pos + 1, int(c), size_t(u.size() - pos - 1));
            if (close)
                end = static_cast<const char*>(close) - line.data() + 1;
        }
        if (end < 0) {
            if (isPatternSpace(c)) {
                pos += len;
                continue;
            }
            end = pos;
            while (end < u.size() && !isPatternSpace(u.at(end, len)))
                end += len;
        }
        if (count == n)
            return std::pair(pos, end);
        ++count;
        pos = end;
    }
    return std::nullopt;
}

QByteArray replaceToken(QByteArrayView line, int n, QByteArrayView text)
{
    const auto span = tokenSpan(line, n);
    if (!span)
        return line.toByteArray();
    QByteArray out;
    out.reserve(line.size() - (span->second - span->first) + text.size());
    out.append(line.first(span->first)).append(text).append(line.sliced(span->second));
    return out;
}

} // namespace trimly
