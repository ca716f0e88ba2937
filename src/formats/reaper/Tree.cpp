#include "formats/reaper/Tree.h"

#include "Engine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace trimly::reaper {

namespace {
// Where the next "<" or ">" at or after `from` is; `size` when none is. One
// pass looks for both, sixteen bytes at a time.
qint64 nextMark(const char* p, qint64 from, qint64 size)
{
#ifdef __SSE2__
    const __m128i open = _mm_set1_epi8('<');
    const __m128i close = _mm_set1_epi8('>');
    for (; size - from >= 16; from += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
        const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(bytes, open), _mm_cmpeq_epi8(bytes, close));
        if (const int found = _mm_movemask_epi8(marks))
            return from + std::countr_zero(unsigned(found));
    }
#endif
    for (; from < size; ++from)
        if (p[from] == '<' || p[from] == '>')
            return from;
    return size;
}

} // namespace

Tree::Tree(const Lines& lines, const std::atomic<bool>* abandon)
{
    const qint64 end = lines.end();
    if (end >= qint64(RNode::rootHead))
        throw EngineError(tooLargeMessage());
    // No more blocks than the text can have (an opening line takes two bytes
    // at least), nor than the limit. The room for them starts at what a
    // project of this size usually has and doubles when they need more.
    const size_t size = size_t(lines.bytes().size());
    const size_t most = std::min(size / 2 + 1, blockLimit) + 1;
    size_t room = std::min(most, std::max<size_t>(size / 128, 1024));
    block = HugeBlock(room * sizeof(RNode));
    nodes = reinterpret_cast<RNode*>(block.data());
    auto add = [&](QByteArrayView tag, qint64 head) {
        if (count == room) {
            if (room == most)
                throw EngineError(tooLargeMessage());
            room = std::min(most, room * 2);
            HugeBlock larger(room * sizeof(RNode));
            std::memcpy(larger.data(), block.data(), count * sizeof(RNode));
            block = std::move(larger);
            nodes = reinterpret_cast<RNode*>(block.data());
        }
        RNode* node = new (nodes + count) RNode;
        node->tagData = tag.data();
        node->tagSize = quint32(tag.size());
        node->headAt = head < 0 ? RNode::rootHead : quint32(head);
        node->toAt = quint32(end);
        return count++;
    };
    add({}, -1);
    std::vector<size_t> stack{0};   // the open blocks
    auto close = [&](size_t open) { nodes[open].belowCount = quint32(count - open - 1); };
    // Only lines that start (past white space) with "<" or ">" open or close
    // a block, so the walk goes from one such byte to the next instead of
    // line by line: a byte that white space alone precedes on its line is
    // the line's first; one after anything else rules its line out. White
    // space other than ASCII is left to trimmed().
    const char* p = lines.bytes().constData();
    const qint64 length = lines.bytes().size();
    quint32 marks = 0;
    for (qint64 from = 0; from < length;) {
        if (abandon && ++marks % 4096 == 0 && abandon->load(std::memory_order_relaxed))
            break;   // the text is refused: what the tree holds no longer matters
        const qint64 pos = nextMark(p, from, length);
        if (pos == length)
            break;
        qint64 lead = pos;
        while (lead > 0 && p[lead - 1] != '\n' && isAsciiSpace(uchar(p[lead - 1])))
            --lead;
        if (lead > 0 && p[lead - 1] != '\n' && uchar(p[lead - 1]) < 0x80) {
            from = lines.next(pos);   // something else comes first on this line
            continue;
        }
        auto closeOne = [&](qint64 next) {
            if (stack.size() >= 2) {
                nodes[stack.back()].toAt = quint32(next);
                close(stack.back());
                stack.pop_back();
            }
        };
        if (lead == 0 || p[lead - 1] == '\n') {
            // ASCII blanks alone come first: most block lines, read at once.
            if (p[pos] == '>') {
                const qint64 feed = pos + 1 < length && p[pos + 1] == '\r' ? pos + 2 : pos + 1;
                if (feed == length || p[feed] == '\n') {
                    from = feed + 1;
                    closeOne(from);
                    continue;
                }
            }
            if (p[pos] == '<') {
                qint64 tagEnd = pos + 1;
                while (tagEnd < length && uchar(p[tagEnd]) < 0x80 && !isAsciiSpace(uchar(p[tagEnd])))
                    ++tagEnd;
                if (tagEnd == length || isAsciiSpace(uchar(p[tagEnd]))) {
                    from = lineEnd(p + tagEnd, p + length) - p + 1;
                    stack.push_back(add(QByteArrayView(p + pos + 1, tagEnd - pos - 1), lead));
                    continue;
                }
            }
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
            // The tag ends at the first blank: ASCII to it is read here.
            qsizetype tagEnd = 1;
            while (tagEnd < line.size() && uchar(line[tagEnd]) < 0x80 && !isAsciiSpace(uchar(line[tagEnd])))
                ++tagEnd;
            if (tagEnd < line.size() && uchar(line[tagEnd]) >= 0x80)
                tagEnd = endOfWord(line, 1);
            stack.push_back(add(line.sliced(1, tagEnd - 1), at));
        } else if (line.size() == 1 && line.front() == '>') {
            closeOne(next);
        }
    }
    for (size_t open : stack)
        close(open);
}

std::vector<const RNode*> descendants(const RNode& node, QByteArrayView tag)
{
    std::vector<const RNode*> found;
    for (const RNode& n : node.below())
        if (n.tag() == tag)
            found.push_back(&n);
    return found;
}

const RNode* kidAt(const RNode& node, qint64 at)
{
    for (const RNode* kid : node.kids())
        if (kid->head() == at)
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
