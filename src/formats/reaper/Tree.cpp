#include "formats/reaper/Tree.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace trimly::reaper {

namespace {
// No text opens more blocks than it has "<" at its start or after white
// space: ASCII, or beyond it (whose last byte is 0x80 or more).
size_t openingsAtMost(const QByteArray& text)
{
    size_t count = 0;
    const char* p = text.constData();
    const char* end = p + text.size();
    for (const char* at = p; (at = static_cast<const char*>(std::memchr(at, '<', size_t(end - at)))); ++at)
        if (at == p || isAsciiSpace(uchar(at[-1])) || uchar(at[-1]) >= 0x80)
            ++count;
    return count;
}
} // namespace

Tree::Tree(const Lines& lines)
{
    const qint64 end = lines.end();
    const size_t most = openingsAtMost(lines.bytes()) + 1;
    block = HugeBlock(most * (sizeof(RNode) + sizeof(const RNode*)));
    nodes = reinterpret_cast<RNode*>(block.data());
    auto** kidList = reinterpret_cast<const RNode**>(block.data() + most * sizeof(RNode));
    auto add = [&](RNode node) {
        new (nodes + count) RNode(node);
        return count++;
    };
    add(RNode{{}, -1, end});
    std::vector<size_t> stack{0};   // the open blocks
    auto close = [&](size_t open) { nodes[open].belowCount = quint32(count - open - 1); };
    // Only lines that start (past white space) with "<" or ">" open or close
    // a block, so the walk goes from one such byte to the next instead of
    // line by line: a byte that white space alone precedes on its line is
    // the line's first; one after anything else rules its line out. White
    // space other than ASCII is left to trimmed().
    const QByteArray& text = lines.bytes();
    const char* p = text.constData();
    const qint64 size = text.size();
    auto find = [&](char c, qint64 from) {
        const void* f = std::memchr(p + from, c, size_t(size - from));
        return f ? static_cast<const char*>(f) - p : size;
    };
    qint64 opening = find('<', 0);
    qint64 closing = find('>', 0);
    for (qint64 from = 0; from < size;) {
        if (opening < from)
            opening = find('<', from);
        if (closing < from)
            closing = find('>', from);
        const qint64 pos = std::min(opening, closing);
        if (pos == size)
            break;
        qint64 lead = pos;
        while (lead > 0 && p[lead - 1] != '\n' && isAsciiSpace(uchar(p[lead - 1])))
            --lead;
        if (lead > 0 && p[lead - 1] != '\n' && uchar(p[lead - 1]) < 0x80) {
            from = lines.next(pos);   // something else comes first on this line
            continue;
        }
        qint64 at = lead;
        if (lead > 0 && p[lead - 1] != '\n') {   // white space other than ASCII, perhaps
            const void* feed = memrchr(p, '\n', size_t(lead));
            at = feed ? static_cast<const char*>(feed) - p + 1 : 0;
        }
        const QByteArrayView whole = lines[at];
        const qint64 next = at + whole.size() + 1;
        from = next;
        const QByteArrayView line = trimmed(whole);
        if (line.isEmpty()) {
        } else if (line.front() == '<') {
            const qsizetype tagEnd = endOfWord(line, 1);
            stack.push_back(add(RNode{line.sliced(1, tagEnd - 1), at, end}));
        } else if (line.size() == 1 && line.front() == '>') {
            if (stack.size() >= 2) {
                nodes[stack.back()].to = next;
                close(stack.back());
                stack.pop_back();
            }
        }
    }
    for (size_t open : stack)
        close(open);
    // Each node's kids follow it in pre-order, each after the one before and
    // everything below that one.
    size_t placed = 0;
    for (size_t i = 0; i < count; ++i) {
        RNode& node = nodes[i];
        node.firstKid = kidList + placed;
        const size_t last = i + node.belowCount;
        for (size_t k = i + 1; k <= last; k += nodes[k].belowCount + 1)
            kidList[placed++] = nodes + k;
        node.kidCount = quint32((kidList + placed) - node.firstKid);
    }
}

std::vector<const RNode*> descendants(const RNode& node, QByteArrayView tag)
{
    std::vector<const RNode*> found;
    for (const RNode& n : node.below())
        if (n.tag == tag)
            found.push_back(&n);
    return found;
}

const RNode* kidAt(const RNode& node, qint64 at)
{
    for (const RNode* kid : node.kids())
        if (kid->head == at)
            return kid;
    return nullptr;
}

bool envelopeInUse(const RNode& node, const Lines& lines)
{
    bool active = false;
    bool points = false;
    eachOwnLine(node, lines, [&](qint64, QByteArrayView line, const RNode*) {
        const Tokens t = tokenize(line, 2);
        if (t.empty())
            return;
        if (is(t[0], "ACT") && t.size() >= 2 && !is(t[1], "0"))
            active = true;
        else if (is(t[0], "PT"))
            points = true;
    });
    return active && points;
}

} // namespace trimly::reaper
