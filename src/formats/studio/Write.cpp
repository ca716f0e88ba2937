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
    const QHash<QString, QByteArray> replacements{{songEntry, edited(project.song, std::move(events))},
                                                  {mixerEntry, edited(project.mixer, std::move(faders))}};
    // The copy's documents must be ones the reading of the copy takes: the
    // media pool goes as it is, the others as edited.
    qint64 total = 0;
    for (const QByteArray& document : replacements)
        total += document.size();
    if (const auto pool = project.zip.names.constFind(poolEntry); pool != project.zip.names.constEnd()) {
        const ZipEntry& e = project.zip.entries[size_t(*pool)];
        total += qint64(e.method == 0 ? e.csize : e.usize);
    }
    if (total > documentsLimit)
        throw EngineError(tooLargeMessage());
    // The new archive goes straight to its file: kept entries streamed from
    // the song as they are stored.
    return writeNewCopy(newCopyFor(request), [&](NewFile& out) { project.zip.write(out, replacements, {}); });
}

} // namespace trimly::studio
