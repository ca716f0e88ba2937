// Fuzzes the REAPER text path on bytes: the line index, the block tree, the
// tokenizer and token replacement.
#include "formats/reaper/Tree.h"
#include "text/Tokens.h"
#include "text/Utf8.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    using namespace trimly;
    using namespace trimly::reaper;
    const Lines lines(bytes);
    QByteArray joined;
    for (qint64 at = 0; at < lines.end(); at = lines.next(at))
        joined += (at ? "\n" : "") + lines[at].toByteArray();
    if (joined != bytes)
        __builtin_trap();
    const auto root = buildTree(lines);
    for (qint64 at = 0; at < lines.end(); at = lines.next(at)) {
        const QByteArrayView line = lines[at];
        const Tokens tokens = tokenize(line);
        for (QByteArrayView t : tokens)
            if (t.data() < line.data() || t.data() + t.size() > line.data() + line.size())
                __builtin_trap();
        if (tokenize(line, 2).size() != std::min<qsizetype>(tokens.size(), 2))
            __builtin_trap();
        // On plain ASCII lines without quotes both count the same tokens (quoted
        // runs split differently, and the tokenizer reads a space followed by a
        // combining mark as one character).
        bool plain = true;
        for (char c : line)
            plain = plain && uchar(c) < 0x80 && c != '"' && c != '\'' && c != '`';
        const QByteArray replaced = replaceToken(line, 1, "0.5");
        if (plain && (tokens.size() < 2) != (replaced == line) && !(tokens.size() >= 2 && tokens[1] == "0.5"))
            __builtin_trap();
    }
    // Every block's own lines lie inside it, in order, and its blocks within it.
    for (const RNode& node : root->below()) {
        qint64 last = node.head();
        eachOwnLine(node, lines, [&](qint64 at, QByteArrayView, const RNode* kid) {
            if (at <= last || at >= node.to() || (kid && (kid->head() != at || kid->to() > node.to())))
                __builtin_trap();
            last = at;
        });
        if (node.tag() == "ITEM")
            (void)envelopeInUse(node, lines);
    }
    return 0;
}
