#include "formats/reaper/Reaper.h"

#include "Files.h"
#include "text/Numbers.h"

#include <algorithm>

namespace trimly::reaper {

QString reaperWrite(const Project& project, const std::vector<Row>& rows, const QHash<QString, Edit>& edits,
                    const PreSends& preSends, double target)
{
    QStringList lines = project.lines;
    // Inserted lines end the way the project's lines do.
    const QString ending = !lines.isEmpty() && lines.first().endsWith(QLatin1Char('\r')) ? QStringLiteral("\r") : QString();
    std::vector<std::pair<qint64, QString>> inserts;   // a new line after this line

    for (const Row& row : adjustedRows(rows)) {
        const Edit& e = edits[row.uid];
        const double k = row.k;
        for (const Edit::Item& item : e.items) {
            if (item.line)
                lines[*item.line] = replaceToken(lines[*item.line], 1, formatG(item.vol * k, 14));
            else
                inserts.push_back({item.node->head, QStringLiteral("      VOLPAN ") + formatG(k, 14) +
                                                        QStringLiteral(" 0 1 -1") + ending});
        }
        if (e.faderLine)
            lines[*e.faderLine] = replaceToken(lines[*e.faderLine], 1, formatG(row.fresh, 14));
        else
            inserts.push_back({e.head, QStringLiteral("    VOLPAN ") + formatG(row.fresh, 14) +
                                           QStringLiteral(" 0 -1 -1 1") + ending});
        // Pre-fader sends carry the clip gain too: take it back out of the send level.
        if (const auto source = parseInteger(row.uid)) {
            if (const auto it = preSends.find(*source); it != preSends.end())
                for (const auto& [line, vol] : it->second)
                    lines[line] = replaceToken(lines[line], 3, formatG(vol / k, 14));
        }
    }
    // From the end towards the start, so every remaining index stays valid.
    std::stable_sort(inserts.begin(), inserts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [after, text] : inserts)
        lines.insert(after + 1, text);

    const QString out = outputPath(project.path, target);
    writeNewFile(out, lines.join(QLatin1Char('\n')).toUtf8());
    return out;
}

} // namespace trimly::reaper
