// The block tree of a REAPER project. Nodes point at lines by index into the
// project's line array instead of copying them, so a rewrite can edit exactly
// those lines and leave every other byte as it was.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace trimly::reaper {

// One block: `<TAG ...` up to its closing `>` line.
struct RNode {
    QString tag;                  // text after "<" up to the first white space; may be empty
    qint64 head = -1;             // index of the opening line; -1 for the root
    std::vector<qint64> lines;    // own non-blank lines and the kids' opening lines, ascending
    std::vector<std::unique_ptr<RNode>> kids;

    RNode() = default;
    RNode(const RNode&) = delete;
    RNode& operator=(const RNode&) = delete;
    // Releases nested blocks without recursion: projects may nest deeply.
    ~RNode();
};

// The text split at line feeds only; carriage returns stay at line ends, and
// joining with line feeds gives back the exact text.
QStringList splitLines(const QString& text);

// The tree over a line array. Unbalanced text is accepted: surplus `>` lines
// at the top are ignored, unclosed blocks stay open.
std::unique_ptr<RNode> buildTree(const QStringList& lines);

// The values of a line: white-space separated, or quoted with ", ' or `
// (quotes removed; an unterminated quote runs to the end of the line).
QStringList tokenize(const QString& line);

// The line with its token `n` (0-based, quotes belonging to the token)
// replaced by `text`; unchanged when it has `n` tokens or fewer.
QString replaceToken(const QString& line, int n, const QString& text);

// Every node below `node` with this tag, in pre-order.
std::vector<const RNode*> descendants(const RNode& node, const QString& tag);

// The first kid of `node` whose opening line is `i`.
const RNode* kidAt(const RNode& node, qint64 i);

// Whether an envelope block is switched on (ACT not "0") and holds points.
bool envelopeInUse(const RNode& node, const QStringList& lines);

} // namespace trimly::reaper
