#include "formats/ableton/Ableton.h"

#include "text/Numbers.h"
#include "text/Patterns.h"

#include <algorithm>

namespace trimly::ableton {

namespace {

// One value to replace: the inside of one attribute value.
struct Edit {
    Range range;
    QString text;
};

std::vector<Edit> collectEdits(const Set& set, const std::vector<Row>& rows, const FaderRanges& faderRanges,
                               const ClipRanges& clipRanges)
{
    std::vector<Edit> edits;
    for (const Row& row : adjustedRows(rows)) {
        edits.push_back({faderRanges.value(row.uid), formatG(row.fresh, 14)});
        for (const Range& range : clipRanges.value(row.uid)) {
            // The characters the analysis read as a number, so they read again.
            const double gain = parseNumber(textOf(set.text, range)).value();
            edits.push_back({range, formatG(gain * row.k, 14)});
        }
    }
    return edits;
}

// The set text with every edit's range replaced by its text. Replacing from
// the end towards the start keeps every remaining range valid whatever the new
// lengths; the pieces are taken in that order and put back in text order, so
// the result is built once instead of moving the rest of the text per edit.
Pieces editedText(const QString& text, std::vector<Edit>& edits)
{
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.range.location > b.range.location; });
    const QStringView whole(text);
    Pieces pieces;
    pieces.reserve(2 * edits.size() + 1);
    qint64 end = whole.size();
    for (const Edit& edit : edits) {
        const qint64 after = edit.range.location + edit.range.length;
        pieces.push_back(whole.mid(after, end - after));
        pieces.push_back(edit.text);
        end = edit.range.location;
    }
    pieces.push_back(whole.left(end));
    std::reverse(pieces.begin(), pieces.end());
    return pieces;
}

} // namespace

QString abletonWrite(const Set& set, const std::vector<Row>& rows, const FaderRanges& faderRanges,
                     const ClipRanges& clipRanges, double target, Measure measure)
{
    std::vector<Edit> edits = collectEdits(set, rows, faderRanges, clipRanges);
    const Pieces text = editedText(set.text, edits);
    return writeGzipCopy(text, set.path, target, measure);
}

} // namespace trimly::ableton
