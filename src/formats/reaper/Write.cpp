#include "formats/reaper/Reaper.h"

#include "Files.h"
#include "text/Numbers.h"

#include <algorithm>

namespace trimly::reaper {

namespace {

// A change to the project's bytes: [from, to) becomes `text`.
struct Splice {
    qint64 from;
    qint64 to;
    QByteArray text;
};

QByteArray number(double value)
{
    return formatG(value, 14).toLatin1();
}

} // namespace

QString reaperWrite(const Project& project, const std::vector<Row>& rows, const QHash<QString, Edit>& edits,
                    const PreSends& preSends, double target, Measure measure)
{
    const Lines& lines = project.lines;
    // Inserted lines end the way the project's lines do.
    const QByteArray ending = lines[0].endsWith('\r') ? "\r" : "";
    std::vector<Splice> splices;
    auto replace = [&](qint64 line, int n, const QByteArray& value) {
        const QByteArrayView old = lines[line];
        splices.push_back({line, line + old.size(), replaceToken(old, n, value)});
    };
    auto insertAfter = [&](qint64 line, const QByteArray& text) {
        // A new line after `line`: at the start of the next one, or after the last.
        const qint64 next = lines.next(line);
        if (next < lines.end())
            splices.push_back({next, next, text + ending + '\n'});
        else
            splices.push_back({lines.bytes().size(), lines.bytes().size(), '\n' + text + ending});
    };

    for (const Row& row : adjustedRows(rows)) {
        const Edit& e = edits[row.uid];
        const double k = row.k;
        for (const Edit::Item& item : e.items) {
            if (item.line)
                replace(*item.line, 1, number(item.vol * k));
            else
                insertAfter(item.head, "      VOLPAN " + number(k) + " 0 1 -1");
        }
        if (e.faderLine)
            replace(*e.faderLine, 1, number(row.fresh));
        else
            insertAfter(e.head, "    VOLPAN " + number(row.fresh) + " 0 -1 -1 1");
        // Pre-fader sends carry the clip gain too: take it back out of the send level.
        if (const auto source = parseInteger(row.uid.toUtf8())) {
            if (const auto it = preSends.find(*source); it != preSends.end())
                for (const auto& [line, vol] : it->second)
                    replace(line, 3, number(vol / k));
        }
    }

    // One pass over the original bytes, splicing in order.
    // A new line at the start of a line comes before an edit of that line.
    std::stable_sort(splices.begin(), splices.end(),
                     [](const Splice& a, const Splice& b) { return a.from < b.from || (a.from == b.from && a.to < b.to); });
    const QByteArray& bytes = lines.bytes();
    qint64 grown = 0;
    for (const Splice& s : splices)
        grown += s.text.size() - (s.to - s.from);
    QByteArray out;
    out.reserve(bytes.size() + std::max<qint64>(grown, 0));
    qint64 at = 0;
    for (const Splice& s : splices) {
        out.append(bytes.constData() + at, s.from - at);
        out.append(s.text);
        at = s.to;
    }
    out.append(bytes.constData() + at, bytes.size() - at);

    return writeNewCopy(project.path, target, measure, out);
}

} // namespace trimly::reaper
