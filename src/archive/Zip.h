// ZIP archives (PKWARE's APPNOTE), the subset DAW projects use: one disk,
// entries stored (method 0) or deflated (method 8), ZIP64 records and extra
// fields read and written where sizes, offsets or the entry count need them.
// https://pkware.cachefly.net/webdocs/casestudies/APPNOTE.TXT
//
// An archive is never held in memory: it is opened, its end records found in
// the file's tail and its central directory read, and each entry's bytes are
// read where they lie (positioned reads of the file) when they are asked for.
// It is never changed in place; a new archive is written from it with a few
// entries replaced, added or removed, every other entry's stored bytes
// streamed from the source file untouched.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace trimly {

class ByteSource;
class NewFile;

// One central-directory record. Numbers are as the archive states them, the
// sizes and the offset taken from its ZIP64 extra field where the 32-bit
// fields say so (0xFFFFFFFF); `extra` holds the extra field as it stands.
struct ZipEntry {
    quint16 versionMade = 0;
    quint16 versionNeeded = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 time = 0;           // MS-DOS form
    quint16 date = 0;           // MS-DOS form
    quint32 crc = 0;
    quint64 csize = 0;          // compressed size
    quint64 usize = 0;          // uncompressed size
    quint16 intAttr = 0;
    quint32 extAttr = 0;
    QByteArray nameBytes;
    QByteArray extra;
    QByteArray comment;
    qint64 localOffset = 0;     // of the entry's local header in the archive

    // The name as UTF-8, every invalid sequence shown as U+FFFD and a leading
    // byte-order mark kept as U+FEFF. Entries are looked up, replaced and
    // removed by this text.
    QString name() const;
};

// Additions to a written archive: names and uncompressed contents, in order.
using ZipAdditions = std::vector<std::pair<QString, QByteArray>>;

// The contents of an added entry made while the archive is written (a gain
// copy, say), handed over block by block so that they are never held whole.
// The first block is the contents' head (a file header), which may be known
// for sure only at the end: finalFirst() then gives it as it is.
class ZipBlocks {
public:
    virtual ~ZipBlocks() = default;
    // Points `block` at the next block of the contents, valid until the next
    // call; false at the end. Raises to stop the write.
    virtual bool next(QByteArrayView& block) = 0;
    // Once next() gave the end: the first block as it finally is.
    virtual QByteArray finalFirst() = 0;
    // The most the contents come to, when known (-1 when not), asked once
    // their first megabyte is in: contents that may outgrow 32-bit sizes get
    // the ZIP64 field in their header from the start, not on a second pass.
    virtual qint64 sizeAtMost() { return -1; }
};

// An addition whose contents are made as the archive is written. `open`
// starts them; it is called again when a head that changed at the end, or
// contents that outgrew 32-bit sizes, call for another pass over them.
struct ZipStreamed {
    QString name;
    std::function<std::unique_ptr<ZipBlocks>()> open;
};

// An open archive: its file, read where it lies, and its central directory in
// order. A plain value; copies share the open file, which closes with the last.
struct Zip {
    std::shared_ptr<ByteSource> file;
    std::vector<ZipEntry> entries;
    QHash<QString, qsizetype> names;   // each name's first entry, for entry(); made when the directory is read

    // Opens the file at `path` and reads its central directory: the file's
    // tail (the end record, a comment of up to 65,535 bytes and the ZIP64
    // locator before it), the ZIP64 end record where there is one, and the
    // directory's records; no entry's data. A file that cannot be read raises
    // the file system's error; a file that is no readable archive raises
    // "This project file could not be read." (or, for a record running past
    // the end of the file or entries sharing their stored data, "Bad project
    // file"), and one whose directory holds more than a million entries
    // tooLargeMessage().
    static Zip read(const QString& path);

    // The same for an archive's bytes in memory.
    static Zip parse(const QByteArray& bytes);

    // The same for an archive read from `source`.
    static Zip open(std::shared_ptr<ByteSource> source);

    // The first entry, in central-directory order, of that name; raises
    // "Missing in project: <name>" when there is none.
    ZipEntry entry(const QString& name) const;

    // The entry's uncompressed data, whole in memory: inflated straight into a
    // buffer of its declared size, the compressed bytes read in blocks.
    // Stored entries give their csize bytes as they are. Raises "Bad project
    // file" for data outside the archive or a short or damaged stream,
    // "Unsupported compression" for other methods and for declared sizes of
    // 512 MiB or more. The CRC is not checked. For documents, whose callers
    // bound their sizes first; see source() for anything that may be large.
    QByteArray data(const ZipEntry& entry) const;

    // The entry's uncompressed data read as it is asked for, never whole: a
    // stored entry's bytes read where they lie in the archive (thread-safe),
    // a deflated entry inflated as it is read, from the nearest of the points
    // it passed on the way when a read goes back (for one reader at a time;
    // one of a few MiB is inflated into memory at once). Reads that reach
    // data a deflated stream does not hold fail. Raises as data() does for an
    // entry it cannot read at all, but knows no size limit.
    std::shared_ptr<ByteSource> source(const ZipEntry& entry) const;

    // The last `count` bytes of the entry's uncompressed data (all of it when
    // shorter): a deflated entry is inflated through a small buffer, only its
    // tail kept. Raises as data() does, but knows no size limit.
    QByteArray tail(const ZipEntry& entry, qint64 count) const;

    // The entry's data bytes exactly as stored (still compressed for method 8),
    // read whole into memory.
    QByteArray rawData(const ZipEntry& entry) const;

    // Where the entry's stored data starts in the file, after its local
    // header's name and extra field; "Bad project file" unless all csize
    // bytes lie inside.
    qint64 dataOffset(const ZipEntry& entry) const;

    // The named entry's data as strict UTF-8 ("Bad text encoding" otherwise);
    // a byte-order mark stays in the text as U+FEFF.
    QString text(const QString& name) const;

    // Bounds-tested little-endian reads of the file; "Bad project file" when
    // the read does not lie wholly inside.
    quint16 u16(qint64 offset) const;
    quint32 u32(qint64 offset) const;
    quint64 u64(qint64 offset) const;
    QByteArray slice(qint64 offset, qint64 count) const;

    // The new archive: the entries not named in `removals`, in their order,
    // then one new entry per addition (deflated, dated 1980-01-01, UTF-8 flag
    // set). Entries named in `replacements` or by an addition get those
    // contents, deflated anew; every other entry keeps its stored bytes, CRC,
    // sizes and method, its bytes streamed from the source file in blocks.
    // No data descriptors follow; the archive comment is dropped. Local
    // headers carry no extra field but the ZIP64 one of an entry whose sizes
    // outgrow 32-bit fields (both sizes in it); a central record carries the
    // source's extra field without its ZIP64 block, then a ZIP64 block of
    // those of its sizes and offset that outgrow 32-bit fields. An archive
    // whose directory lies past 4 GiB, outgrows 4 GiB or holds 65,535 entries
    // or more gets the ZIP64 end record and locator. An archive that needs
    // none of that has none of it. Raises, before anything is written, a
    // message of its own for a name longer than 65,535 bytes.
    QByteArray build(const QHash<QString, QByteArray>& replacements, const ZipAdditions& additions = {},
                     const QSet<QString>& removals = {}) const;

    // The new archive of build(), written into `out` as it is made, the
    // additions' contents taken block by block: the same bytes as build()
    // gives for the same contents, with the same errors, never the whole
    // archive or a whole addition in memory. An addition's local header is
    // written in its place once its CRC and sizes are known; one that turns
    // out to need ZIP64 fields is written again with them.
    void write(NewFile& out, const QHash<QString, QByteArray>& replacements, const std::vector<ZipStreamed>& additions,
               const QSet<QString>& removals = {}) const;

    // Writes the new archive of build() as a new file at `path` as it is
    // made, complete or not at all, never replacing a file that exists there.
    void write(const QString& path, const QHash<QString, QByteArray>& replacements, const ZipAdditions& additions = {},
               const QSet<QString>& removals = {}) const;
};

// Test hook: the largest size or offset written in a 32-bit field (0: the
// format's own, 0xFFFFFFFE); larger ones go to ZIP64 fields. Tests lower it
// to see ZIP64 archives written without gigabytes.
void setZip32LimitForTesting(qint64 bytes);

} // namespace trimly
