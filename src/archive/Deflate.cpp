#include "archive/Deflate.h"

#include "Engine.h"

#include <new>

namespace trimly {

Deflate::Deflate(Wrapper wrapper)
{
    const int windowBits = wrapper == Wrapper::gzip ? MAX_WBITS + 16 : -MAX_WBITS;
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EngineError(memoryMessage());
}

Deflate::~Deflate()
{
    deflateEnd(&z);
}

void Deflate::failed()
{
    throw EngineError(QStringLiteral("Compression failed"));
}

void Deflate::start(int level)
{
    deflateReset(&z);
    if (deflateParams(&z, level, Z_DEFAULT_STRATEGY) != Z_OK)
        failed();
}

qint64 Deflate::bound(qint64 size)
{
    return qint64(deflateBound(&z, uLong(size)));
}

qint64 Deflate::compress(const QByteArray& in, char* out, qint64 capacity, int level)
{
    start(level);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.next_out = reinterpret_cast<Bytef*>(out);
    qint64 inLeft = in.size();
    qint64 outLeft = capacity;
    int status = Z_OK;
    while (status == Z_OK) {
        const uInt givenIn = uInt(std::min(inLeft, step));
        const uInt givenOut = uInt(std::min(outLeft, step));
        z.avail_in = givenIn;
        z.avail_out = givenOut;
        status = deflate(&z, inLeft <= step ? Z_FINISH : Z_NO_FLUSH);
        inLeft -= givenIn - z.avail_in;
        outLeft -= givenOut - z.avail_out;
    }
    const qint64 written = capacity - outLeft;
    if (status != Z_STREAM_END || written == 0)
        failed();
    return written;
}

} // namespace trimly
