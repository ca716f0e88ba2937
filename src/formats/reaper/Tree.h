// The block tree of a REAPER project, over the project's own UTF-8 bytes.
// Nodes point at lines by offset instead of copying them, so a rewrite can
// splice exactly those lines and leave every other byte as it was; nothing
// but the lines the rules read is ever decoded.
#pragma once

#include "files/Read.h"
#include "text/Tokens.h"

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace trimly::reaper {

// The first line feed in [p, end), or `end`. Project lines are short (a few
// dozen bytes): a library call per line costs more than the search, so the
// first bytes are looked at here, sixteen at a time.
inline const char* lineEnd(const char* p, const char* end)
{
#ifdef __SSE2__
    const __m128i feed = _mm_set1_epi8('\n');
    for (int i = 0; i < 4 && end - p >= 16; ++i, p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)))
            return p + std::countr_zero(unsigned(found));
    }
#endif
    const void* found = std::memchr(p, '\n', size_t(end - p));
    return found ? static_cast<const char*>(found) : end;
}

// Past the ASCII spaces and tabs from `p`: a line's indentation, sixteen
// bytes at a time.
inline const char* skipBlanks(const char* p, const char* end)
{
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab));
        const unsigned others = ~unsigned(_mm_movemask_epi8(blank)) & 0xFFFF;
        if (others)
            return p + std::countr_zero(others);
        p += 16;
    }
#endif
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    return p;
}

// The project's text, its lines named by the byte offset where they start.
// Lines are split at line feeds only: carriage returns stay at line ends, and
// joining the lines with line feeds gives back the exact text. The last line
// starts after the last line feed (empty when the text ends with one).
class Lines {
public:
    explicit Lines(QByteArray text) : text(std::move(text)) {}
    explicit Lines(HugeFile file) : owner(std::move(file.block)), text(std::move(file.bytes)) {}
    // The line that starts at `at`, without its line feed.
    QByteArrayView operator[](qint64 at) const { return QByteArrayView(text.constData() + at, endOf(at) - at); }
    // Where the line after the one at `at` starts; end() for the last line.
    qint64 next(qint64 at) const { return endOf(at) + 1; }
    // One past the last line's start: the text's size plus one.
    qint64 end() const { return text.size() + 1; }
    const QByteArray& bytes() const { return text; }

private:
    qint64 endOf(qint64 at) const { return lineEnd(text.constData() + at, text.constData() + text.size()) - text.constData(); }
    HugeBlock owner;   // holds the bytes `text` views, when it was read so
    QByteArray text;
};

// One block: `<TAG ...` up to its closing `>` line. A record of 24 bytes:
// offsets are 32-bit (the text is smaller than 4 GiB), the tag points into
// the text, and the blocks inside follow it in pre-order.
class RNode {
public:
    // The text after "<" up to the first white space; may be empty.
    QByteArrayView tag() const { return {tagData, qsizetype(tagSize)}; }
    // Where the opening line starts; -1 for the root.
    qint64 head() const { return headAt == rootHead ? -1 : qint64(headAt); }
    // Where the line after its closing line starts; Lines::end() if unclosed.
    qint64 to() const { return toAt; }

    // Nested blocks in order: the first follows this one, each next one
    // follows the one before and everything inside it.
    class Kids {
    public:
        class Iterator {
        public:
            using value_type = const RNode*;
            using difference_type = std::ptrdiff_t;
            Iterator() = default;
            explicit Iterator(const RNode* at) : at(at) {}
            const RNode* operator*() const { return at; }
            Iterator& operator++()
            {
                at += at->belowCount + 1;
                return *this;
            }
            Iterator operator++(int)
            {
                Iterator was = *this;
                ++*this;
                return was;
            }
            bool operator==(const Iterator&) const = default;

        private:
            const RNode* at = nullptr;
        };
        Kids(const RNode* first, const RNode* last) : first(first), last(last) {}
        Iterator begin() const { return Iterator(first); }
        Iterator end() const { return Iterator(last); }
        bool empty() const { return first == last; }
        const RNode* front() const { return first; }
        // Counted and found by walking the kids.
        size_t size() const { return size_t(std::distance(begin(), end())); }
        const RNode* operator[](size_t i) const { return *std::next(begin(), std::ptrdiff_t(i)); }

    private:
        const RNode* first;
        const RNode* last;
    };
    Kids kids() const { return {this + 1, this + 1 + belowCount}; }
    // Every block inside, in pre-order: they follow this one in the tree.
    std::span<const RNode> below() const { return {this + 1, belowCount}; }

private:
    friend class Tree;
    static constexpr quint32 rootHead = 0xFFFFFFFF;
    const char* tagData = nullptr;
    quint32 tagSize = 0;
    quint32 headAt = rootHead;
    quint32 toAt = 0;
    quint32 belowCount = 0;
};

// The most blocks a project may have (4 million, about a hundred megabytes
// of records): far more than real projects of the largest size read have,
// while a text of nothing but openings is refused before its tree takes
// gigabytes. Past it the tree raises tooLargeMessage().
constexpr size_t blockLimit = size_t(4) << 20;

// The blocks over the lines, kept flat: no recursion builds, walks or frees
// them, however deeply projects nest. Unbalanced text is accepted: surplus
// `>` lines at the top are ignored, unclosed blocks stay open.
class Tree {
public:
    // Raises tooLargeMessage() past blockLimit blocks or for a text of 4 GiB
    // or more. Once `abandon` is set (by a check of the text running beside)
    // the building stops, leaving a tree of what was found so far.
    explicit Tree(const Lines& lines, const std::atomic<bool>* abandon = nullptr);
    // Blocks point at each other inside: a tree moves, it is never copied.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    Tree(Tree&&) = default;
    Tree& operator=(Tree&&) = default;
    const RNode& root() const { return *nodes; }
    const RNode* operator->() const { return nodes; }
    size_t size() const { return count; }

private:
    // The nodes in pre-order, the root first, in one block, as a large
    // project has many.
    HugeBlock block;
    RNode* nodes = nullptr;
    size_t count = 0;
};

inline Tree buildTree(const Lines& lines) { return Tree(lines); }

// Whether a line is neither blank nor a closing ">" alone.
inline bool isValueLine(QByteArrayView line)
{
    // Most lines start with ASCII spaces and an ASCII character that is not
    // ">": they say so at once; the rest are trimmed.
    qsizetype i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i < line.size() && line[i] != '>' && uchar(line[i]) > ' ' && uchar(line[i]) < 0x80)
        return true;
    const QByteArrayView t = trimmed(line);
    return !t.isEmpty() && !(t.size() == 1 && t[0] == '>');
}

// Calls `f(at, line, kid)` in order for the block's kids' opening lines
// (with `line` left empty: a kid's tag tells what it is) and for those own
// non-blank lines whose first word may be one the caller reads, never its
// closing line: the rest are passed over as soon as their first bytes are
// seen. `mayBe(word, end)` is asked of lines whose first byte past ASCII
// blanks is an ASCII letter or digit (`word` points at it, `end` at the
// line's end) and says whether the line could start with a wanted word; every
// other line goes to `f` (the full rules read it).
template <typename MayBe, typename F>
void eachOwnLineThatMayBe(const RNode& node, const Lines& lines, MayBe mayBe, F f)
{
    const char* const text = lines.bytes().constData();
    const char* const textEnd = text + lines.bytes().size();
    const RNode::Kids kids = node.kids();
    auto kid = kids.begin();
    for (qint64 at = node.head() < 0 ? 0 : lines.next(node.head()); at < node.to();) {
        if (kid != kids.end() && (*kid)->head() == at) {
            const RNode* k = *kid++;
            f(at, QByteArrayView(), k);
            at = k->to();
            continue;
        }
        const char* word = skipBlanks(text + at, textEnd);
        const char* end = lineEnd(word, textEnd);
        const qint64 next = end - text + 1;
        if (word < end && (isAsciiAlnum(uchar(*word)) ? mayBe(word, end) : true)) {
            const QByteArrayView line(text + at, end - (text + at));
            if (isValueLine(line))
                f(at, line, static_cast<const RNode*>(nullptr));
        }
        at = next;
    }
}

// Calls `f(at, line, kid)` for each of the block's own non-blank lines and
// its kids' opening lines (with the kid), in order; never its closing line.
template <typename F>
void eachOwnLine(const RNode& node, const Lines& lines, F f)
{
    eachOwnLineThatMayBe(node, lines, [](const char*, const char*) { return true; },
                         [&](qint64 at, QByteArrayView line, const RNode* kid) { f(at, kid ? lines[at] : line, kid); });
}

// Whether `word` (up to `end`) starts with these bytes.
template <size_t N>
inline bool startsWith(const char* word, const char* end, const char (&literal)[N])
{
    return end - word >= qsizetype(N - 1) && std::memcmp(word, literal, N - 1) == 0;
}

// Every node below `node` with this tag, in pre-order.
std::vector<const RNode*> descendants(const RNode& node, QByteArrayView tag);

// The kid of `node` whose opening line starts at `at`.
const RNode* kidAt(const RNode& node, qint64 at);

// Whether an envelope block is switched on (ACT not "0") and holds points.
bool envelopeInUse(const RNode& node, const Lines& lines);

} // namespace trimly::reaper
