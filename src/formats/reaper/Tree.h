// The block tree of a REAPER project, over the project's own UTF-8 bytes.
// Nodes point at lines by index instead of copying them, so a rewrite can
// splice exactly those lines and leave every other byte as it was; nothing
// but the lines the rules read is ever decoded.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace trimly::reaper {

// The text split at line feeds only: carriage returns stay at line ends, and
// joining the lines with line feeds gives back the exact text.
class Lines {
public:
    explicit Lines(QByteArray text);
    qint64 size() const { return qint64(starts.size()) - 1; }
    // Line i without its line feed.
    QByteArrayView operator[](qint64 i) const
    {
        const qint64 from = starts[size_t(i)];
        return QByteArrayView(text.constData() + from, starts[size_t(i) + 1] - 1 - from);
    }
    qint64 offset(qint64 i) const { return starts[size_t(i)]; }   // where line i starts in bytes()
    const QByteArray& bytes() const { return text; }

private:
    QByteArray text;
    std::vector<qint64> starts;   // one per line, and the end of the text plus one
};

// One block: `<TAG ...` up to its closing `>` line.
struct RNode {
    QByteArray tag;               // text after "<" up to the first white space; may be empty
    qint64 head = -1;             // index of the opening line; -1 for the root
    std::vector<qint64> lines;    // own non-blank lines and the kids' opening lines, ascending
    std::vector<std::unique_ptr<RNode>> kids;

    RNode() = default;
    RNode(const RNode&) = delete;
    RNode& operator=(const RNode&) = delete;
    // Releases nested blocks without recursion: projects may nest deeply.
    ~RNode();
};

// The tree over the lines. Unbalanced text is accepted: surplus `>` lines at
// the top are ignored, unclosed blocks stay open.
std::unique_ptr<RNode> buildTree(const Lines& lines);

// The values of a line, at most `most` of them: white-space separated, or
// quoted with ", ' or ` (quotes removed; an unterminated quote runs to the end
// of the line). A quote or a space followed by a combining mark is neither.
// The views point into `line`.
using Tokens = std::vector<QByteArrayView>;
Tokens tokenize(QByteArrayView line, qsizetype most = std::numeric_limits<qsizetype>::max());

// The last value of a line (the source type of a `<SOURCE` line), or empty.
QByteArrayView lastToken(QByteArrayView line);

// The line with its token `n` (0-based; quoted runs with their quotes, else
// runs of non-white-space) replaced by `text`; unchanged when it has `n`
// tokens or fewer.
QByteArray replaceToken(QByteArrayView line, int n, QByteArrayView text);

// Every node below `node` with this tag, in pre-order.
std::vector<const RNode*> descendants(const RNode& node, QByteArrayView tag);

// The first kid of `node` whose opening line is `i`.
const RNode* kidAt(const RNode& node, qint64 i);

// Whether an envelope block is switched on (ACT not "0") and holds points.
bool envelopeInUse(const RNode& node, const Lines& lines);

// A token as text.
inline QString textOf(QByteArrayView token) { return QString::fromUtf8(token); }

} // namespace trimly::reaper
