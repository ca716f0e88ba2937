// Fuzzes the REAPER text path: strict decoding, the block tree, the tokenizer
// and token replacement.
#include "formats/reaper/Tree.h"
#include "text/Utf8.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto text = trimly::decodeUtf8(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!text)
        return 0;
    using namespace trimly::reaper;
    const QStringList lines = splitLines(*text);
    if (lines.join(QLatin1Char('\n')) != *text)
        __builtin_trap();
    const auto root = buildTree(lines);
    for (const QString& line : lines) {
        const QStringList tokens = tokenize(line);
        const QString replaced = replaceToken(line, 1, QStringLiteral("0.5"));
        // On plain ASCII lines without quotes both count the same tokens (quoted
        // runs split differently, and the tokenizer reads a space followed by a
        // combining mark as one character).
        bool plain = true;
        for (QChar c : line)
            plain = plain && c.unicode() < 0x80 && c != QLatin1Char('"') && c != QLatin1Char('\'') && c != QLatin1Char('`');
        if (plain && (tokens.size() < 2) != (replaced == line) && !(tokens.size() >= 2 && tokens[1] == QLatin1String("0.5")))
            __builtin_trap();
    }
    for (const RNode* node : descendants(*root, QStringLiteral("ITEM")))
        (void)envelopeInUse(*node, lines);
    return 0;
}
