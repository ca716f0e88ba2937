#include "formats/reaper/Tree.h"

#include "text/Patterns.h"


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

QStringList splitLines(const QString& text)
{
    return text.split(QLatin1Char('\n'));
}

namespace {

qsizetype firstSpace(const QString& s, qsizetype from)
{
    for (qsizetype i = from; i < s.size(); ++i)
        if (s.at(i).isSpace())
            return i;
    return s.size();
}

} // namespace

std::unique_ptr<RNode> buildTree(const QStringList& lines)
{
    auto root = std::make_unique<RNode>();
    std::vector<RNode*> stack{root.get()};
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (trimmed.isEmpty())
            continue;
        RNode* top = stack.back();
        if (trimmed.startsWith(QLatin1Char('<'))) {
            auto node = std::make_unique<RNode>();
            node->tag = trimmed.mid(1, firstSpace(trimmed, 1) - 1);
            node->head = i;
            top->lines.push_back(i);
            RNode* raw = node.get();
            top->kids.push_back(std::move(node));
            stack.push_back(raw);
        } else if (trimmed == QLatin1String(">")) {
            if (stack.size() >= 2)
                stack.pop_back();
        } else {
            top->lines.push_back(i);
        }
    }
    return root;
}

namespace {

bool extends(uint ucs4)
{
    // Marks and the joiners that glue the next character on.
    switch (QChar::category(char32_t(ucs4))) {
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
        return true;
    default:
        return ucs4 == 0x200D || (ucs4 >= 0xFE00 && ucs4 <= 0xFE0F);
    }
}

// Walks a line by user-perceived characters: a code point with the marks
// and joined characters that follow it. A quote or a space followed by a
// combining mark is neither a quote nor a space.
class Characters {
public:
    explicit Characters(const QString& s) : s(s) {}
    qsizetype size() const { return s.size(); }
    // The end of the character that starts at `i`.
    qsizetype next(qsizetype i) const
    {
        i = step(i);
        while (i < s.size()) {
            const uint c = at(i);
            if (!extends(c))
                break;
            i = step(i);
            if (c == 0x200D && i < s.size())
                i = step(i);   // the joined character belongs too
        }
        return i;
    }
    // The character at `i` when it is one plain code unit, else a null QChar.
    QChar plain(qsizetype i) const { return next(i) == i + 1 ? s.at(i) : QChar(); }

private:
    qsizetype step(qsizetype i) const
    {
        return s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate() ? i + 2 : i + 1;
    }
    uint at(qsizetype i) const
    {
        return s.at(i).isHighSurrogate() && i + 1 < s.size() ? QChar::surrogateToUcs4(s.at(i), s.at(i + 1))
                                                              : s.at(i).unicode();
    }
    const QString& s;
};

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`');
}

} // namespace

QStringList tokenize(const QString& line)
{
    const Characters chars(line);
    QStringList tokens;
    qsizetype i = 0;
    while (i < chars.size()) {
        const QChar c = chars.plain(i);
        if (!c.isNull() && c.isSpace()) {
            ++i;
            continue;
        }
        if (!c.isNull() && isQuote(c)) {
            const qsizetype from = i + 1;
            qsizetype end = from;
            while (end < chars.size() && chars.plain(end) != c)
                end = chars.next(end);
            tokens << line.mid(from, end - from);
            i = end < chars.size() ? end + 1 : end;
            continue;
        }
        qsizetype end = i;
        while (end < chars.size()) {
            const QChar d = chars.plain(end);
            if (!d.isNull() && d.isSpace())
                break;
            end = chars.next(end);
        }
        tokens << line.mid(i, end - i);
        i = end;
    }
    return tokens;
}

QString replaceToken(const QString& line, int n, const QString& text)
{
    static const Pattern token = compilePattern(QStringLiteral("\"[^\"]*\"|'[^']*'|`[^`]*`|[^\\s]+"));
    const auto matches = allMatches(token, line);
    if (n < 0 || size_t(n) >= matches.size())
        return line;
    const Range& r = matches[size_t(n)][0];
    QString out = line;
    out.replace(r.location, r.length, text);
    return out;
}

std::vector<const RNode*> descendants(const RNode& node, const QString& tag)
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

bool envelopeInUse(const RNode& node, const QStringList& lines)
{
    bool active = false;
    bool points = false;
    for (qint64 i : node.lines) {
        const QStringList t = tokenize(lines[i]);
        if (t.isEmpty())
            continue;
        if (t[0] == QLatin1String("ACT") && t.size() >= 2 && t[1] != QLatin1String("0"))
            active = true;
        else if (t[0] == QLatin1String("PT"))
            points = true;
    }
    return active && points;
}

} // namespace trimly::reaper
