#include "formats/reaper/Reaper.h"

#include "files/HugePages.h"
#include "files/Place.h"
#include "text/Numbers.h"
#include "text/Splice.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace trimly::reaper {

namespace {

// What a change puts in the project's bytes.
enum class Put : quint8 {
    number,      // the value alone, in place of a token
    itemLine,    // a new item VOLPAN line holding the value
    trackLine,   // a new track VOLPAN line holding the value
};

// A change to the project's bytes: [from, to) becomes the text `put` makes of
// `value`, made only as the copy is written: a project may have tens of
// thousands of changes, and they are kept small.
struct Splice {
    qint64 from = 0;
    qint64 to = 0;
    double value = 0;
    Put put = Put::number;
    bool afterLast = false;   // a new line after the last one: the line feed comes first
};

// The splices in the order of `order`, read where they are (the range views
// of the standard library are left aside: not every compiler that builds
// this takes them with every standard library).
class Ordered {
public:
    class Iterator {
    public:
        Iterator(const Splice* splices, const quint32* at) : splices(splices), at(at) {}
        const Splice& operator*() const { return splices[*at]; }
        Iterator& operator++()
        {
            ++at;
            return *this;
        }
        bool operator==(const Iterator& other) const { return at == other.at; }

    private:
        const Splice* splices;
        const quint32* at;
    };
    Ordered(const Splice* splices, const std::vector<quint32>& order) : splices(splices), order(order) {}
    Iterator begin() const { return {splices, order.data()}; }
    Iterator end() const { return {splices, order.data() + order.size()}; }

private:
    const Splice* splices;
    const std::vector<quint32>& order;
};

} // namespace

QString write(const Project& project, const std::vector<Row>& rows, const Request& request)
{
    const QHash<QString, Edit>& edits = project.edits;
    const PreSends& preSends = project.preSends;
    const Lines& lines = project.lines;
    const QByteArray& bytes = lines.bytes();
    // Inserted lines end the way the project's lines do.
    const QByteArrayView ending = lines[0].endsWith('\r') ? "\r" : "";

    const std::vector<Row> adjusted = adjustedRows(rows);
    size_t count = 0;   // every edit at once, in one block of room
    for (const Row& row : adjusted)
        count += edits[row.uid].items.size() + edits[row.uid].points.size() + 1;
    for (const auto& [source, list] : preSends)
        count += list.size();
    const HugeBlock room(count * sizeof(Splice));
    auto* const splices = reinterpret_cast<Splice*>(room.data());
    size_t spliced = 0;
    auto add = [&](Splice s) {
        if (spliced == count)
            throw InternalError("more edits than were counted");
        new (splices + spliced++) Splice(s);
    };
    // Token `n` of the line at `line` becomes `value`; a line with fewer stays.
    auto replace = [&](qint64 line, int n, double value) {
        if (const auto span = tokenSpan(lines[line], n))
            add({line + span->first, line + span->second, value});
    };
    // A new line after `line`: at the start of the next one, or after the last.
    auto insertAfter = [&](qint64 line, Put put, double value) {
        const qint64 next = lines.next(line);
        if (next < lines.end())
            add({next, next, value, put});
        else
            add({bytes.size(), bytes.size(), value, put, true});
    };
    for (const Row& row : adjusted) {
        const Edit& e = edits[row.uid];
        const double k = row.k;
        for (const Edit::Item& item : e.items) {
            if (item.line)
                replace(*item.line, 1, item.vol * k);
            else
                insertAfter(item.head, Put::itemLine, k);
        }
        // A track whose volume envelope follows keeps its fader (Analyse.cpp).
        if (!row.followed) {
            if (e.faderLine)
                replace(*e.faderLine, 1, row.fresh);
            else
                insertAfter(e.head, Put::trackLine, row.fresh);
        }
        // A followed volume envelope moves as the fader: every point but
        // those fully down, its time, shape and tension kept.
        for (const Edit::Point& point : e.points)
            if (point.value > 0)
                replace(point.line, 2, point.value / k);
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
    std::vector<quint32> order(spliced);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](quint32 a, quint32 b) { return comesBefore(splices[a], splices[b]); });
    const Ordered ordered(splices, order);
    // The copy's bytes, handed to `out` in pieces.
    auto spliceInto = [&](auto& out) {
        char number[64];
        splice(QByteArrayView(bytes), ordered, out, [&](const Splice& s, auto& put) {
            if (s.afterLast)
                put("\n");
            if (s.put == Put::itemLine)
                put("      VOLPAN ");
            else if (s.put == Put::trackLine)
                put("    VOLPAN ");
            put(formatG(s.value, 14, number));
            if (s.put == Put::itemLine)
                put(" 0 1 -1");
            else if (s.put == Put::trackLine)
                put(" 0 -1 -1 1");
            if (s.put != Put::number) {
                put(ending);
                if (!s.afterLast)
                    put("\n");
            }
        });
    };
    // A copy longer than any project read could not be read back, nor proven:
    // a project that close to the limit is refused before anything is written.
    qint64 size = 0;
    auto measure = [&](QByteArrayView piece) { size += piece.size(); };
    spliceInto(measure);
    if (size > projectLimit)
        throw EngineError(tooLargeMessage());
    return writeNewCopy(newCopyFor(request), [&](NewFile& file) {
        Buffered out([&](const char* data, qint64 size) { file.append(data, size); });
        spliceInto(out);
        out.finish();
    });
}

} // namespace trimly::reaper
