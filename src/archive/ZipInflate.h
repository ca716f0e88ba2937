// Deflated ZIP entries inflated as they are read: the compressed bytes taken
// from the archive file in blocks, the output handed over in pieces, and a
// reader that can go back to the points it passed. Used by the reader.
#pragma once

#include <QByteArray>

#include <memory>
#include <vector>
#include <zlib.h>

namespace trimly {

class ByteSource;

namespace zip {

// One raw DEFLATE stream, `csize` bytes from `start` of `archive`, inflated
// from its beginning on.
class Inflater {
public:
    // Raises memoryMessage() when zlib cannot set up a stream.
    Inflater(std::shared_ptr<ByteSource> archive, qint64 start, qint64 csize);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates up to `count` bytes into `to`: the count made, fewer only when
    // the stream ended (0 once it has) or broke. A stream that is damaged,
    // runs out of input or cannot be read is broken(): it makes nothing more.
    qint64 next(char* to, qint64 count);

    qint64 position() const { return out; }   // the bytes made so far
    bool ended() const { return end; }
    bool broken() const { return damaged; }

    // The stream's whole state at this point (zlib's window and all), and
    // the stream set back (or forward) to such a point.
    struct Point;
    std::unique_ptr<Point> point() const;
    void resume(const Point& p);

private:
    std::shared_ptr<ByteSource> archive;
    qint64 start;
    qint64 csize;
    z_stream z{};
    std::vector<char> input;
    qint64 in = 0;    // compressed bytes read into `input` so far
    qint64 out = 0;
    bool end = false;
    bool damaged = false;
};

struct Inflater::Point {
    z_stream z{};   // a copy by inflateCopy; never moved, as zlib's state points back at it
    qint64 in = 0;  // the compressed bytes it had taken
    qint64 out = 0;
    bool end = false;
    Point() = default;
    ~Point();
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;
};

// The `usize` bytes that the deflated stream of `csize` bytes from `start` of
// `archive` inflates to, read at any offset: forward reads inflate on,
// backward ones (and jumps ahead) resume from the nearest point passed on the
// way, kept every few MiB (a few hundred at most, about 40 KiB each). A read
// that needs bytes the stream does not make (it ends early or is damaged)
// fails, and so does every read after it. For one thread at a time.
std::shared_ptr<ByteSource> inflatingSource(std::shared_ptr<ByteSource> archive, qint64 start, qint64 csize,
                                            qint64 usize);

} // namespace zip
} // namespace trimly
