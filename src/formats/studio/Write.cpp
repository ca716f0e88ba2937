#include "formats/studio/Studio.h"

#include "files/Place.h"
#include "text/Numbers.h"
#include "text/Splice.h"

#include <algorithm>

namespace trimly::studio {

namespace {

// The UTF-8 of the text with each edit made. Each piece is encoded alone:
// edits begin and end at markup ("<", ">" or a quote), never inside a
// character.
QByteArray edited(const QString& text, std::vector<TextEdit> edits)
{
    sortEdits(edits);
    QByteArray out;
    splice(QStringView(text), edits, [&](QStringView piece) { out += piece.toUtf8(); });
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

QString write(const Project& project, const std::vector<Row>& rows, const Request& request)
{
    std::vector<TextEdit> events;
    std::vector<TextEdit> faders;
    for (const Row& row : adjustedRows(rows)) {
        const Edit edit = project.edits.value(row.uid);
        for (const Range& r : edit.events)
            events.push_back({r.location, r.location + r.length, scaleEventLevel(textOf(project.song, r), row.k)});
        faders.push_back({edit.channel.location, edit.channel.location + edit.channel.length,
                          setAttribute(textOf(project.mixer, edit.channel), QStringLiteral("gain"), row.fresh)});
    }
    return writeNewCopy(newCopyFor(request),
                        project.zip.build({{QStringLiteral("Song/song.xml"), edited(project.song, std::move(events))},
                                           {QStringLiteral("Devices/audiomixer.xml"), edited(project.mixer, std::move(faders))}}));
}

} // namespace trimly::studio
