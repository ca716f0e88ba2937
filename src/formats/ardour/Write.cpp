#include "formats/ardour/Ardour.h"

#include "files/Place.h"
#include "text/Splice.h"

#include <vector>

namespace trimly::ardour {

QString write(const Project& project, const std::vector<Row>& rows, const Request& request)
{
    std::vector<ByteEdit> edits;
    auto put = [&](const Value& v, double value) {
        if (v.missing)   // the only value an element may lack: a region's scale-amplitude
            edits.push_back({v.begin, v.end, " scale-amplitude=\"" + gainText(value) + '"'});
        else
            edits.push_back({v.begin, v.end, gainText(value)});
    };
    for (const Row& row : adjustedRows(rows)) {
        const auto edit = project.edits.constFind(row.uid);
        if (edit == project.edits.constEnd())
            throw InternalError("an adjusted track without its edits");
        // The clip gain: every region of the track, muted ones too, so that
        // the balance holds whichever of them play.
        for (const Value& region : edit->regions)
            put(region, region.value * row.k);
        put(edit->fader, row.fresh);
        // Followed gain automation: every event as the fader, one fully
        // down (0) staying there.
        for (const Value& point : edit->points)
            if (point.value > 0)
                put(point, point.value / row.k);
        // A pre-fader send carries the clip gain: it is taken back out of its
        // level. The plan keeps a send that was within the maximum within
        // it; the division may still land a rounding step above.
        for (const Value& send : edit->sends) {
            double level = send.value / row.k;
            if (send.value <= project.maxGain && level > project.maxGain)
                level = project.maxGain;
            put(send, level);
        }
    }
    sortEdits(edits);
    for (size_t i = 1; i < edits.size(); ++i)
        if (edits[i].from < edits[i - 1].to || (edits[i].from == edits[i - 1].from && edits[i].to == edits[i].from))
            throw InternalError("two edits of one value");
    return writeNewCopy(newCopyFor(request), [&](NewFile& file) {
        Buffered out([&](const char* data, qint64 size) { file.append(data, size); });
        splice(QByteArrayView(project.bytes), edits, out);
        out.finish();
    });
}

} // namespace trimly::ardour
