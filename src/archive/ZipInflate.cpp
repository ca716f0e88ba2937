#include "archive/ZipInflate.h"

#include "Engine.h"
#include "files/Source.h"

#include <algorithm>
#include <climits>

namespace trimly::zip {

namespace {

constexpr qint64 inputBlock = qint64(1) << 16;

} // namespace

Inflater::Inflater(std::shared_ptr<ByteSource> archive, qint64 start, qint64 csize)
    : archive(std::move(archive)), start(start), csize(csize)
{
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)   // raw DEFLATE: no zlib or gzip wrapper
        throw EngineError(memoryMessage());
    input.resize(size_t(inputBlock));
}

Inflater::~Inflater()
{
    inflateEnd(&z);
}

Inflater::Point::~Point()
{
    inflateEnd(&z);
}

qint64 Inflater::next(char* to, qint64 count)
{
    qint64 made = 0;
    while (made < count && !end && !damaged) {
        if (z.avail_in == 0 && in < csize) {
            const qint64 n = std::min(inputBlock, csize - in);
            if (!readExactly(*archive, start + in, input.data(), n)) {
                damaged = true;
                break;
            }
            in += n;
            z.next_in = reinterpret_cast<Bytef*>(input.data());
            z.avail_in = uInt(n);
        }
        const uInt room = uInt(std::min<qint64>(count - made, INT_MAX));
        z.next_out = reinterpret_cast<Bytef*>(to + made);
        z.avail_out = room;
        const int status = inflate(&z, Z_NO_FLUSH);
        made += room - z.avail_out;
        if (status == Z_STREAM_END)
            end = true;
        else if (status == Z_BUF_ERROR ? z.avail_in == 0 && in == csize : status != Z_OK)
            damaged = true;   // out of input before the stream's end, or damaged
    }
    out += made;
    return made;
}

std::unique_ptr<Inflater::Point> Inflater::point() const
{
    auto p = std::make_unique<Point>();
    if (inflateCopy(&p->z, const_cast<z_stream*>(&z)) != Z_OK)
        throw EngineError(memoryMessage());
    p->in = in - z.avail_in;
    p->out = out;
    p->end = end;
    return p;
}

void Inflater::resume(const Point& p)
{
    // Copied straight into this stream: zlib's state points back at its own.
    inflateEnd(&z);
    z = z_stream{};
    if (inflateCopy(&z, const_cast<z_stream*>(&p.z)) != Z_OK) {
        damaged = true;
        throw EngineError(memoryMessage());
    }
    // The input it had not taken yet is read again from the archive.
    z.next_in = nullptr;
    z.avail_in = 0;
    in = p.in;
    out = p.out;
    end = p.end;
    damaged = false;
}

namespace {

// A deflated entry read at any offset.
class Inflating final : public ByteSource {
public:
    Inflating(std::shared_ptr<ByteSource> archive, qint64 start, qint64 csize, qint64 usize)
        : stream(std::move(archive), start, csize), usize(usize),
          spacing(std::max<qint64>(qint64(4) << 20, usize / 256))
    {
        points.push_back(stream.point());
    }

    qint64 size() const override { return usize; }

    qint64 read(qint64 offset, char* to, qint64 count) override
    {
        if (failed() || offset < 0 || count < 0)
            return fail();
        count = std::max<qint64>(0, std::min(count, usize - offset));
        if (count == 0)
            return 0;
        try {
            // The last point at or before the offset, when the stream is past
            // the offset or short of that point.
            const auto after = std::upper_bound(points.begin(), points.end(), offset,
                                                [](qint64 o, const auto& p) { return o < p->out; });
            const Inflater::Point& best = **(after - 1);
            if (stream.position() > offset || stream.position() < best.out)
                stream.resume(best);
            while (stream.position() < offset) {
                if (scratch.empty())
                    scratch.resize(size_t(chunk));
                if (!advance(scratch.data(), std::min(chunk, offset - stream.position())))
                    return fail();
            }
            for (qint64 done = 0; done < count;) {
                const qint64 n = std::min(chunk, count - done);
                if (!advance(to + done, n))
                    return fail();
                done += n;
            }
        } catch (const EngineError&) {   // no memory for a point
            return fail();
        }
        return count;
    }

private:
    static constexpr qint64 chunk = qint64(1) << 20;

    qint64 fail()
    {
        failure = true;
        return -1;
    }

    // Inflates exactly `n` bytes into `to`, keeping a point when the stream
    // has gone a spacing past the last one; false when the stream cannot make them.
    bool advance(char* to, qint64 n)
    {
        if (stream.next(to, n) != n)
            return false;
        if (stream.position() - points.back()->out >= spacing)
            points.push_back(stream.point());
        return true;
    }

    Inflater stream;
    const qint64 usize;
    const qint64 spacing;
    std::vector<std::unique_ptr<Inflater::Point>> points;   // by position; the first at the start
    std::vector<char> scratch;
};

} // namespace

std::shared_ptr<ByteSource> inflatingSource(std::shared_ptr<ByteSource> archive, qint64 start, qint64 csize,
                                            qint64 usize)
{
    return std::make_shared<Inflating>(std::move(archive), start, csize, usize);
}

} // namespace trimly::zip
