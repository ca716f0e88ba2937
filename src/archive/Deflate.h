// DEFLATE through zlib, shared by the archives written here: raw streams for
// ZIP entries and gzip members for gzip files. One stream is set up once and
// reused; input of any size goes in steps, as zlib counts in 32 bits.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <zlib.h>

#include <algorithm>

namespace trimly {

class Deflate {
public:
    // What wraps the compressed data: nothing (raw DEFLATE) or a gzip member's
    // header and trailer.
    enum class Wrapper { raw, gzip };

    // A stream at zlib's default level, with the window and memory zlib's own
    // gzip writer uses. Raises memoryMessage() when zlib cannot set one up.
    explicit Deflate(Wrapper wrapper);
    ~Deflate();
    Deflate(const Deflate&) = delete;
    Deflate& operator=(const Deflate&) = delete;

    // Starts the stream anew at `level` (0 to 9 or Z_DEFAULT_COMPRESSION).
    void start(int level);

    // The most bytes the stream of `size` bytes can take.
    qint64 bound(qint64 size);

    // Compresses `in` whole, as a stream started at `level`, into `out`, which
    // holds `capacity` bytes (bound(in.size()) at least); the number of bytes
    // written.
    qint64 compress(const QByteArray& in, char* out, qint64 capacity, int level);

    // Feeds `size` bytes from `in` into the stream, the last of it when
    // `finish`. The compressed bytes go to `put(data, size)` in pieces as
    // they come: the same bytes as compress() of the whole gives at that level.
    template <typename Put>
    void feed(const char* in, qint64 size, bool finish, Put&& put)
    {
        char out[1 << 16];
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        for (;;) {
            const uInt given = uInt(std::min(size, step));
            z.avail_in = given;
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            const bool last = finish && size <= step;
            const int status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR)
                failed();
            size -= given - z.avail_in;
            if (z.avail_out < sizeof out)
                put(out, qint64(sizeof out - z.avail_out));
            if (status == Z_STREAM_END || (!last && size == 0 && z.avail_out > 0))
                return;
        }
    }

private:
    static constexpr qint64 step = qint64(1) << 30;   // bytes handed to zlib at once
    // Raises "Compression failed".
    [[noreturn]] static void failed();

    z_stream z{};
};

} // namespace trimly
