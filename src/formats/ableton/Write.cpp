#include "formats/ableton/Ableton.h"

#include "text/Numbers.h"
#include "text/Patterns.h"
#include "text/Splice.h"

namespace trimly::ableton {

QString write(const Project& project, const std::vector<Row>& rows, const Request& request)
{
    // Each value replaced by the inside of its attribute value.
    std::vector<TextEdit> edits;
    for (const Row& row : adjustedRows(rows)) {
        for (const Range& fader : project.faders.value(row.uid))
            edits.push_back({fader.location, fader.location + fader.length, formatG(row.fresh, 14)});
        for (const Range& range : project.points.value(row.uid)) {
            const double value = parseNumber(textOf(project.text, range)).value();
            if (value > faderDownAt)
                edits.push_back({range.location, range.location + range.length, formatG(value / row.k, 14)});
        }
        for (const Range& range : project.clips.value(row.uid)) {
            // The characters the analysis read as a number, so they read again.
            const double gain = parseNumber(textOf(project.text, range)).value();
            edits.push_back({range.location, range.location + range.length, formatG(gain * row.k, 14)});
        }
    }
    sortEdits(edits);
    // The text is never copied: the pieces view it and the edits.
    Pieces pieces;
    pieces.reserve(2 * edits.size() + 1);
    splice(QStringView(project.text), edits, [&](QStringView piece) { pieces.push_back(piece); });
    return writeGzipCopy(pieces, newCopyFor(request));
}

} // namespace trimly::ableton
