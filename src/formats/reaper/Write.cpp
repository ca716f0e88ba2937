#include "formats/reaper/Reaper.h"

#include "Files.h"
#include "text/Numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <cstring>
#include <vector>

namespace trimly::reaper {

namespace {

// A change to the project's bytes: [from, to) becomes `text` (a number, or a
// whole new line), held inline: a project may have tens of thousands.
struct Splice {
    qint64 from = 0;
    qint64 to = 0;
    std::array<char, 80> text;
    int size = 0;

    Splice(qint64 from, qint64 to) : from(from), to(to) {}
    Splice& add(QByteArrayView bytes)
    {
        const int n = int(std::min<qsizetype>(bytes.size(), qsizetype(text.size()) - size));
        std::memcpy(text.data() + size, bytes.data(), size_t(n));
        size += n;
        return *this;
    }
    Splice& add(double value)   // as printf's %.14g
    {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 14);
        return add(QByteArrayView(buffer, result.ptr - buffer));
    }
};

} // namespace

QString reaperWrite(const Project& project, const std::vector<Row>& rows, const QHash<QString, Edit>& edits,
                    const PreSends& preSends, double target, Measure measure)
{
    const Lines& lines = project.lines;
    const QByteArray& bytes = lines.bytes();
    // Inserted lines end the way the project's lines do.
    const QByteArrayView ending = lines[0].endsWith('\r') ? "\r" : "";
    std::vector<Splice> splices;
    // Token `n` of the line at `line` becomes `value`; a line with fewer stays.
    auto replace = [&](qint64 line, int n, double value) {
        if (const auto span = tokenSpan(lines[line], n))
            splices.emplace_back(line + span->first, line + span->second).add(value);
    };
    // A new line after `line`: at the start of the next one, or after the last.
    auto insertAfter = [&](qint64 line, QByteArrayView head, double value, QByteArrayView tail) {
        const qint64 next = lines.next(line);
        if (next < lines.end())
            splices.emplace_back(next, next).add(head).add(value).add(tail).add(ending).add("\n");
        else
            splices.emplace_back(bytes.size(), bytes.size()).add("\n").add(head).add(value).add(tail).add(ending);
    };

    const std::vector<Row> adjusted = adjustedRows(rows);
    size_t count = 0;   // room for every edit at once: the edits are many and large
    for (const Row& row : adjusted)
        count += edits[row.uid].items.size() + 1;
    for (const auto& [source, list] : preSends)
        count += list.size();
    splices.reserve(count);
    preferHugePages(splices.data(), qint64(splices.capacity() * sizeof(Splice)));
    for (const Row& row : adjusted) {
        const Edit& e = edits[row.uid];
        const double k = row.k;
        for (const Edit::Item& item : e.items) {
            if (item.line)
                replace(*item.line, 1, item.vol * k);
            else
                insertAfter(item.head, "      VOLPAN ", k, " 0 1 -1");
        }
        if (e.faderLine)
            replace(*e.faderLine, 1, row.fresh);
        else
            insertAfter(e.head, "    VOLPAN ", row.fresh, " 0 -1 -1 1");
        // Pre-fader sends carry the clip gain too: take it back out of the send level.
        if (const auto source = parseInteger(row.uid.toUtf8())) {
            if (const auto it = preSends.find(*source); it != preSends.end())
                for (const auto& [line, vol] : it->second)
                    replace(line, 3, vol / k);
        }
    }

    // One pass over the original bytes, splicing in order (the edits put in
    // order by number, not moved). A new line at the start of a line comes
    // before an edit of that line.
    std::vector<quint32> order(splices.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
        return splices[a].from < splices[b].from || (splices[a].from == splices[b].from && splices[a].to < splices[b].to);
    });
    return writeNewCopy(project.path, target, measure, [&](NewFile& file) {
        // The pieces gathered in a small buffer that stays in the cache:
        // one write for every megabyte, whatever the number of edits.
        std::vector<char> buffer(size_t(1) << 20);
        size_t used = 0;
        auto put = [&](const char* data, qint64 size) {
            while (size > 0) {
                if (used == buffer.size()) {
                    file.append(buffer.data(), qint64(used));
                    used = 0;
                }
                const size_t n = std::min(size_t(size), buffer.size() - used);
                std::memcpy(buffer.data() + used, data, n);
                used += n;
                data += n;
                size -= qint64(n);
            }
        };
        qint64 at = 0;
        for (quint32 i : order) {
            const Splice& s = splices[i];
            put(bytes.constData() + at, s.from - at);
            put(s.text.data(), s.size);
            at = s.to;
        }
        put(bytes.constData() + at, bytes.size() - at);
        file.append(buffer.data(), qint64(used));
    });
}

} // namespace trimly::reaper
