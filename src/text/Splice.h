// A text rewritten by ranges: a list of replacements applied in one pass from
// the start, the result handed on in pieces as it is made, to a file, a
// compressor or a buffer. Every kind that rewrites a project's text writes its
// copy so: the bytes between its edits stay exactly as they were read.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <algorithm>
#include <utility>
#include <vector>

namespace trimly {

// One replacement: the range [from, to) of the text, in the text's own units
// (bytes of a byte text, UTF-16 code units of a QString), becomes `text`.
template <typename Text>
struct Replacement {
    qint64 from = 0;
    qint64 to = 0;
    Text text;
};
using TextEdit = Replacement<QString>;
using ByteEdit = Replacement<QByteArray>;

// The order splice needs: by where edits start, and of two that start at the
// same place, an insertion (from == to) first.
template <typename Edit>
bool comesBefore(const Edit& a, const Edit& b)
{
    return a.from < b.from || (a.from == b.from && a.to < b.to);
}

// Puts edits in that order; edits alike in it keep the order they were made in.
template <typename Edit>
void sortEdits(std::vector<Edit>& edits)
{
    std::stable_sort(edits.begin(), edits.end(), comesBefore<Edit>);
}

// Hands `put` the text with every edit made, in order: the text's own run up
// to an edit, then `replace(edit, put)`, which puts the edit's new text, and so
// on, then the rest. `edits` is any range of edits in order (sortEdits), none
// overlapping another; an edit with from == to inserts.
template <typename View, typename Edits, typename Put, typename Replace>
void splice(View text, const Edits& edits, Put&& put, Replace&& replace)
{
    qint64 at = 0;
    for (const auto& edit : edits) {
        Q_ASSERT(edit.from >= at && edit.to >= edit.from);
        put(text.sliced(at, edit.from - at));
        replace(edit, put);
        at = edit.to;
    }
    put(text.sliced(at));
}

// The same for edits that carry their new text.
template <typename View, typename Text, typename Put>
void splice(View text, const std::vector<Replacement<Text>>& edits, Put&& put)
{
    splice(text, edits, put, [](const Replacement<Text>& edit, auto& to) { to(View(edit.text)); });
}

// Bytes gathered in one buffer that stays in the cache and handed on a
// megabyte at a time: a spliced text of many small pieces reaches a file in
// few writes, whatever the number of edits. `flush(data, size)` takes each
// full buffer, and the last one at finish().
template <typename Flush>
class Buffered {
public:
    explicit Buffered(Flush flush) : flush(std::move(flush)), buffer(size_t(1) << 20) {}
    void operator()(QByteArrayView piece)
    {
        const char* data = piece.data();
        qint64 size = piece.size();
        while (size > 0) {
            if (used == buffer.size()) {
                flush(buffer.data(), qint64(used));
                used = 0;
            }
            const size_t n = std::min(size_t(size), buffer.size() - used);
            std::copy_n(data, n, buffer.data() + used);
            used += n;
            data += n;
            size -= qint64(n);
        }
    }
    void finish()
    {
        flush(buffer.data(), qint64(used));
        used = 0;
    }

private:
    Flush flush;
    std::vector<char> buffer;
    size_t used = 0;
};

} // namespace trimly
