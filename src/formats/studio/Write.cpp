#include "formats/studio/Studio.h"

#include "Files.h"
#include "text/Numbers.h"

#include <algorithm>

namespace trimly::studio {

namespace {

using Edits = std::vector<std::pair<Range, QString>>;

// The text with each range replaced. The ranges were all found in `text` and do
// not overlap; the copy is built in one pass from the start, which gives what
// replacing them from the end towards the start would give.
QString applyEdits(const QString& text, Edits edits)
{
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.first.location < b.first.location; });
    QString out;
    qint64 done = 0;
    for (const auto& [range, replacement] : edits) {
        out += QStringView(text).mid(done, range.location - done);
        out += replacement;
        done = range.location + range.length;
    }
    out += QStringView(text).mid(done);
    return out;
}

} // namespace

QString scaleEventLevel(const QString& event, double factor)
{
    const double level = eventLevel(event) * factor;
    if (const auto m = firstMatchFrom(patterns().volumeCurve, event, 0)) {
        const Range& r = (*m)[0];
        QString out = event;
        out.replace(r.location, r.length, setAttribute(textOf(event, r), QStringLiteral("level"), level));
        return out;
    }
    const QString curve = QStringLiteral("<Attributes x:id=\"volumeCurve\" level=\"") + formatG(level, 15) + QStringLiteral("\"/>");
    static const QString close = QStringLiteral("</AudioEvent>");
    if (event.endsWith(close))
        return event.left(event.size() - close.size()) + curve + close;
    return event.left(event.size() - 2) + QLatin1Char('>') + curve + close;
}

QString studioWrite(const Song& song, const std::vector<Row>& rows, const QHash<QString, Edit>& edits, double target,
                    Measure measure)
{
    Edits events;
    Edits faders;
    for (const Row& row : adjustedRows(rows)) {
        const Edit edit = edits.value(row.uid);
        for (const Range& r : edit.events)
            events.push_back({r, scaleEventLevel(textOf(song.song, r), row.k)});
        faders.push_back({edit.channel, setAttribute(textOf(song.mixer, edit.channel), QStringLiteral("gain"), row.fresh)});
    }
    return writeNewCopy(song.path, target, measure,
                        song.zip.build({{QStringLiteral("Song/song.xml"), applyEdits(song.song, std::move(events)).toUtf8()},
                                        {QStringLiteral("Devices/audiomixer.xml"),
                                         applyEdits(song.mixer, std::move(faders)).toUtf8()}}));
}

} // namespace trimly::studio
