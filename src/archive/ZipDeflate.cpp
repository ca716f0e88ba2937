#include "archive/ZipDeflate.h"

#include "Engine.h"
#include "archive/Deflate.h"
#include "archive/ZipRecords.h"
#include "files/NewFile.h"

#include <QtEndian>

#include <algorithm>
#include <optional>
#include <vector>
#include <zlib.h>

namespace trimly::zip {

namespace {

// Contents that deflate barely shrinks (audio, mostly) go into the stream
// as stored blocks (level 0): a valid stream like any other, written at
// the speed of a copy instead of tens of megabytes a second. A probe of
// their start at the fastest level decides; it is skipped for contents
// under 1 MiB, which are always compressed.
constexpr qint64 probeBytes = qint64(1) << 18;
constexpr qint64 probedFrom = qint64(1) << 20;

// The level for contents of 1 MiB or more that start with the probeBytes at `in`.
int probe(const char* in)
{
    std::vector<Bytef> buffer(compressBound(uLong(probeBytes)));
    uLongf size = uLongf(buffer.size());
    if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(in), uLong(probeBytes), Z_BEST_SPEED) != Z_OK)
        return Z_DEFAULT_COMPRESSION;
    return qint64(size) * 10 > probeBytes * 9 ? Z_NO_COMPRESSION : Z_DEFAULT_COMPRESSION;
}

int levelFor(const char* in, qint64 size)
{
    return size < probedFrom ? Z_DEFAULT_COMPRESSION : probe(in);
}

// Stored blocks of raw DEFLATE, as zlib's deflate at level 0 makes them from
// contents given whole: blocks of 65,535 bytes, the last one shorter or as
// long and marked final, each after a byte of header bits and its length
// and the length's complement. Output goes out in pieces of about 1 MiB.
class StoredBlocks {
public:
    static constexpr qint64 blockSize = 65535;

    template <typename Put>
    void feed(const char* data, qint64 size, Put&& put)
    {
        while (size > 0) {
            if (inBlock == blockSize || blocks == 0) {
                // A new block, taken to be a full one until the contents end.
                headerAt = written + buffer.size();
                buffer.append("\x00\xff\xff\x00\x00", 5);
                inBlock = 0;
                ++blocks;
            }
            const qint64 take = std::min(size, blockSize - inBlock);
            buffer.append(data, qsizetype(take));
            inBlock += take;
            data += take;
            size -= take;
            if (buffer.size() >= qsizetype(1) << 20)
                flush(put);
        }
    }

    // Marks the last block final with its length; the header is patched in
    // the file when it has left the buffer already.
    template <typename Put, typename Patch>
    void finish(Put&& put, Patch&& patch)
    {
        char header[5];
        header[0] = 1;
        qToLittleEndian(quint16(inBlock), header + 1);
        qToLittleEndian(quint16(~quint16(inBlock)), header + 3);
        if (headerAt >= written)
            std::copy(header, header + 5, buffer.data() + (headerAt - written));
        else
            patch(headerAt, header, 5);
        flush(put);
    }

    qint64 size() const { return written + buffer.size(); }

private:
    template <typename Put>
    void flush(Put&& put)
    {
        if (buffer.isEmpty())
            return;
        put(buffer.constData(), qint64(buffer.size()));
        written += buffer.size();
        buffer.clear();
    }

    QByteArray buffer;
    qint64 written = 0;    // bytes already emitted
    qint64 headerAt = 0;   // where the current block's header lies
    qint64 inBlock = 0;    // bytes in the current block
    qint64 blocks = 0;
};

// An added entry's contents as they are written: the first block replaced by
// `knownFirst` when a first pass found the head it ends with.
struct Contents {
    ZipBlocks& blocks;
    const std::optional<QByteArray>& knownFirst;
    QByteArray first;
    bool started = false;

    bool next(QByteArrayView& block)
    {
        if (started)
            return blocks.next(block);
        started = true;
        if (!blocks.next(block))
            return false;
        first = knownFirst ? *knownFirst : block.toByteArray();
        block = first;
        return true;
    }
};

} // namespace

// Writes the contents `d` of `e` at the end of `out`, deflated whole.
void writeContents(NewFile& out, ZipEntry& e, const QByteArray& d, Deflate& deflater)
{
    // Room for the longest header before the data; the header goes right
    // before the data once the sizes tell whether it has a ZIP64 field.
    const qint64 room = localHeaderLength(e, true);
    const qint64 capacity = deflater.bound(d.size());
    QByteArray data(qsizetype(room + capacity), Qt::Uninitialized);
    char* at = data.data() + room;
    const qint64 stored = deflater.compress(d, at, capacity, levelFor(d.constData(), d.size()));
    e.method = 8;
    e.crc = quint32(crc32_z(0, reinterpret_cast<const Bytef*>(d.constData()), size_t(d.size())));
    e.csize = quint64(stored);
    e.usize = quint64(d.size());
    const bool zip64 = needsZip64(e);
    const qint64 header = localHeaderLength(e, zip64);
    writeLocalHeader(at - header, e, zip64);
    out.append(at - header, header + stored);
}

namespace {

// Raised inside a pass whose entry outgrows the 32-bit sizes of a header
// written without the ZIP64 field.
struct Outgrown {};

} // namespace

// Writes an entry whose contents come block by block, deflated as build()
// deflates contents in memory: under 1 MiB whole (they are held), else
// stored or compressed as the probe of their start says, streamed. The local
// header goes in its place at the end. When the head the contents end with
// differs from the one they started with, the stored bytes are patched where
// that gives build()'s bytes, else the entry is written again with the head
// now known. Contents that outgrow 32-bit sizes are written again with the
// ZIP64 field in their header, which must be there before the data, unless
// the size they said they come to at most called for it from the start.
void writeStreamed(NewFile& out, ZipEntry& e, const ZipStreamed& streamed, Deflate& deflater)
{
    const qint64 offset = out.size();
    std::optional<QByteArray> knownFirst;
    bool zip64 = false;
    for (;;) {
        const std::unique_ptr<ZipBlocks> blocks = streamed.open();
        Contents contents{*blocks, knownFirst, {}};
        QByteArray lead;   // the start, held until it decides the level
        QByteArrayView block;
        bool ended = false;
        while (lead.size() < probedFrom && !ended) {
            ended = !contents.next(block);
            if (!ended)
                lead.append(block.data(), block.size());
        }
        if (ended) {
            const QByteArray last = blocks->finalFirst();
            if (last != contents.first)
                lead = last + lead.mid(contents.first.size());
            writeContents(out, e, lead, deflater);
            return;
        }

        const int level = probe(lead.constData());
        const QByteArray probed = lead.left(probeBytes);
        const qint64 limit = limit32();
        zip64 = zip64 || blocks->sizeAtMost() > limit;
        const qint64 dataStart = offset + localHeaderLength(e, zip64);
        QByteArray header(qsizetype(dataStart - offset), '\0');
        out.append(header.constData(), header.size());
        qint64 stored = 0;
        auto put = [&](const char* data, qint64 size) {
            stored += size;
            if (!zip64 && stored > limit)
                throw Outgrown{};
            out.append(data, size);
        };
        auto patch = [&](qint64 at, const char* data, qint64 size) { out.overwrite(dataStart + at, data, size); };
        const qint64 firstSize = contents.first.size();
        quint32 crcRest = quint32(crc32_z(0, reinterpret_cast<const Bytef*>(lead.constData() + firstSize),
                                          size_t(lead.size() - firstSize)));
        qint64 usize = lead.size();
        StoredBlocks storedBlocks;
        auto feed = [&](const char* data, qint64 size) {
            if (level == Z_NO_COMPRESSION)
                storedBlocks.feed(data, size, put);
            else
                deflater.feed(data, size, false, put);
        };
        try {
            if (level != Z_NO_COMPRESSION)
                deflater.start(level);
            feed(lead.constData(), lead.size());
            lead = QByteArray();
            while (contents.next(block)) {
                usize += block.size();
                if (!zip64 && usize > limit)
                    throw Outgrown{};
                crcRest = quint32(crc32_z(crcRest, reinterpret_cast<const Bytef*>(block.data()), size_t(block.size())));
                feed(block.data(), block.size());
            }
            if (level == Z_NO_COMPRESSION)
                storedBlocks.finish(put, patch);
            else
                deflater.feed(nullptr, 0, true, put);
        } catch (const Outgrown&) {
            out.truncate(offset);
            zip64 = true;
            continue;
        }

        const QByteArray last = blocks->finalFirst();
        if (last != contents.first) {
            // The contents are not the same from one making to the next.
            if (knownFirst)
                throw EngineError(QStringLiteral("Compression failed"));
            // In stored blocks the head lies as it is at the start of the
            // first block: it can be put right in place, when the probe of
            // the start as it really is chooses stored blocks too.
            QByteArray start = probed;
            const bool fits = level == Z_NO_COMPRESSION && last.size() == firstSize &&
                              firstSize <= StoredBlocks::blockSize;
            if (fits)
                start.replace(0, qsizetype(firstSize), last);
            if (!fits || probe(start.constData()) != Z_NO_COMPRESSION) {
                out.truncate(offset);
                knownFirst = last;
                continue;
            }
            patch(5, last.constData(), last.size());
        }
        e.method = 8;
        e.crc = quint32(crc32_combine(crc32_z(0, reinterpret_cast<const Bytef*>(last.constData()), size_t(last.size())),
                                      crcRest, z_off_t(usize - last.size())));
        e.csize = quint64(stored);
        e.usize = quint64(usize);
        // A header written with the ZIP64 field keeps it, whatever the sizes
        // came to: the data lies after it.
        writeLocalHeader(header.data(), e, zip64);
        out.overwrite(offset, header.constData(), header.size());
        return;
    }
}

} // namespace trimly::zip
