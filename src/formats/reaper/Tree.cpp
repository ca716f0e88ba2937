#include "formats/reaper/Tree.h"

#include <QChar>

#include <cstring>

namespace trimly::reaper {

RNode::~RNode()
{
    std::vector<std::unique_ptr<RNode>> pending = std::move(kids);
    while (!pending.empty()) {
        std::unique_ptr<RNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& kid : node->kids)
            pending.push_back(std::move(kid));
        node->kids.clear();   // destroyed childless: no recursion
    }
}

Lines::Lines(QByteArray bytes) : text(std::move(bytes))
{
    const char* p = text.constData();
    const qint64 n = text.size();
    starts.reserve(size_t(n / 32 + 2));
    starts.push_back(0);
    for (const char* at = p; (at = static_cast<const char*>(std::memchr(at, '\n', size_t(p + n - at)))); ++at)
        starts.push_back(at - p + 1);
    starts.push_back(n + 1);
}

namespace {

// Code points of a line's UTF-8 bytes. Bytes that are not UTF-8 read as one
// replacement character each, so nothing here can run past the line.
class Utf8 {
public:
    explicit Utf8(QByteArrayView line) : p(reinterpret_cast<const uchar*>(line.data())), n(line.size()) {}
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
    Utf8 u;
};

bool isQuote(char32_t c)
{
    return c == '"' || c == '\'' || c == '`';
}

// Calls `take(token)` for each token in order until it returns false.
template <typename Take>
void eachToken(QByteArrayView line, Take take)
{
    const Characters chars(line);
    qsizetype i = 0;
    while (i < chars.size()) {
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
            while (to < chars.size() && chars.plain(to, after) != c)
                to = after;
            if (!take(line.sliced(from, to - from)))
                return;
            i = to < chars.size() ? to + 1 : to;
            continue;
        }
        qsizetype to = i;
        while (to < chars.size()) {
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

// The line without leading and trailing white space.
QByteArrayView trimmed(QByteArrayView line)
{
    const Utf8 u(line);
    qsizetype a = 0;
    qsizetype b = u.size();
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

} // namespace

std::unique_ptr<RNode> buildTree(const Lines& lines)
{
    auto root = std::make_unique<RNode>();
    std::vector<RNode*> stack{root.get()};
    for (qint64 i = 0; i < lines.size(); ++i) {
        const QByteArrayView line = trimmed(lines[i]);
        if (line.isEmpty())
            continue;
        RNode* top = stack.back();
        if (line.front() == '<') {
            const Utf8 u(line);
            qsizetype end = 1;
            int len = 0;
            while (end < u.size() && !isSpace(u.at(end, len)))
                end += len;
            auto node = std::make_unique<RNode>();
            node->tag = line.sliced(1, end - 1).toByteArray();
            node->head = i;
            top->lines.push_back(i);
            RNode* raw = node.get();
            top->kids.push_back(std::move(node));
            stack.push_back(raw);
        } else if (line.size() == 1 && line.front() == '>') {
            if (stack.size() >= 2)
                stack.pop_back();
        } else {
            top->lines.push_back(i);
        }
    }
    return root;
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

QByteArray replaceToken(QByteArrayView line, int n, QByteArrayView text)
{
    // The tokens of the pattern "[^"]*"|'[^']*'|`[^`]*`|[^\s]+, by code points.
    const Utf8 u(line);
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
        if (count == n) {
            QByteArray out;
            out.reserve(line.size() - (end - pos) + text.size());
            out.append(line.first(pos)).append(text).append(line.sliced(end));
            return out;
        }
        ++count;
        pos = end;
    }
    return line.toByteArray();
}

std::vector<const RNode*> descendants(const RNode& node, QByteArrayView tag)
{
    std::vector<const RNode*> found;
    // Pre-order with an explicit stack: kids pushed in reverse come out in order.
    std::vector<const RNode*> stack;
    for (auto it = node.kids.rbegin(); it != node.kids.rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        const RNode* n = stack.back();
        stack.pop_back();
        if (n->tag == tag)
            found.push_back(n);
        for (auto it = n->kids.rbegin(); it != n->kids.rend(); ++it)
            stack.push_back(it->get());
    }
    return found;
}

const RNode* kidAt(const RNode& node, qint64 i)
{
    for (const auto& kid : node.kids)
        if (kid->head == i)
            return kid.get();
    return nullptr;
}

bool envelopeInUse(const RNode& node, const Lines& lines)
{
    bool active = false;
    bool points = false;
    for (qint64 i : node.lines) {
        const Tokens t = tokenize(lines[i], 2);
        if (t.empty())
            continue;
        if (t[0] == "ACT" && t.size() >= 2 && t[1] != "0")
            active = true;
        else if (t[0] == "PT")
            points = true;
    }
    return active && points;
}

} // namespace trimly::reaper
