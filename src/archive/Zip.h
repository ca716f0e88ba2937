// ZIP archives (PKWARE's APPNOTE), the subset DAW projects use: one disk, no
// ZIP64 records, entries stored (method 0) or deflated (method 8).
// https://pkware.cachefly.net/webdocs/casestudies/APPNOTE.TXT
//
// An archive is read whole into memory and never changed in place; a new
// archive is written from it with a few entries replaced, added or removed,
// every other entry copied with its stored bytes untouched.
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

class NewFile;

// One central-directory record. Numbers are as the archive states them.
struct ZipEntry {
    quint16 versionMade = 0;
    quint16 versionNeeded = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 time = 0;           // MS-DOS form
    quint16 date = 0;           // MS-DOS form
    quint32 crc = 0;
    quint32 csize = 0;          // compressed size
    quint32 usize = 0;          // uncompressed size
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
};

// An addition whose contents are made as the archive is written. `open`
// starts them; it is called again when a head that changed at the end calls
// for a second pass over the contents.
struct ZipStreamed {
    QString name;
    std::function<std::unique_ptr<ZipBlocks>()> open;
};

// An archive held in memory: the file's bytes and its central directory in
// order. A plain value; copies share the bytes.
struct Zip {
    QByteArray bytes;
    std::vector<ZipEntry> entries;
    QHash<QString, qsizetype> names;   // each name's first entry, for entry(); made by parse

    // Reads the file at `path` and its central directory. A file that cannot
    // be read raises the file system's error; a file that is no readable
    // archive raises "This project file could not be read." (or, for a record
    // running past the end of the file or entries sharing their stored data,
    // "Bad project file").
    static Zip read(const QString& path);

    // The same, for an archive's bytes already in memory.
    static Zip parse(const QByteArray& bytes);

    // The first entry, in central-directory order, of that name; raises
    // "Missing in project: <name>" when there is none.
    ZipEntry entry(const QString& name) const;

    // The entry's uncompressed data, inflated straight into a buffer of its
    // declared size. Stored entries give their csize bytes as they are. Raises
    // "Bad project file" for data outside the archive or a short or damaged
    // stream, "Unsupported compression" for other methods and for declared
    // sizes of 512 MiB or more. The CRC is not checked.
    QByteArray data(const ZipEntry& entry) const;

    // The entry's data bytes exactly as stored (still compressed for method 8).
    QByteArray rawData(const ZipEntry& entry) const;

    // Where the entry's stored data starts in `bytes`, after its local header's
    // name and extra field; "Bad project file" unless all csize bytes lie inside.
    qint64 dataOffset(const ZipEntry& entry) const;

    // The named entry's data as strict UTF-8 ("Bad text encoding" otherwise);
    // a byte-order mark stays in the text as U+FEFF.
    QString text(const QString& name) const;

    // Bounds-tested little-endian reads of `bytes`; "Bad project file" when
    // the read does not lie wholly inside.
    quint16 u16(qint64 offset) const;
    quint32 u32(qint64 offset) const;
    QByteArray slice(qint64 offset, qint64 count) const;

    // The new archive: the entries not named in `removals`, in their order,
    // then one new entry per addition (deflated, dated 1980-01-01, UTF-8 flag
    // set). Entries named in `replacements` or by an addition get those
    // contents, deflated anew; every other entry keeps its stored bytes, CRC,
    // sizes and method. Local headers carry no extra field and no data
    // descriptors follow; the archive comment is dropped. Raises, before
    // anything is written, "Project is larger than 4 GB." when the archive
    // or one entry's contents outgrow 32-bit sizes, and a message of its own
    // for more than 65,535 entries or a name longer than 65,535 bytes.
    QByteArray build(const QHash<QString, QByteArray>& replacements, const ZipAdditions& additions = {},
                     const QSet<QString>& removals = {}) const;

    // The new archive of build(), written into `out` as it is made, the
    // additions' contents taken block by block: the same bytes as build()
    // gives for the same contents, with the same errors, never the whole
    // archive or a whole addition in memory. An addition's local header is
    // written in its place once its CRC and sizes are known.
    void write(NewFile& out, const QHash<QString, QByteArray>& replacements, const std::vector<ZipStreamed>& additions,
               const QSet<QString>& removals = {}) const;

    // The entry's uncompressed data as data() gives it, but a stored entry's
    // as a view into `bytes` (QByteArray::fromRawData), not a copy: valid
    // while this archive's bytes live.
    QByteArray dataView(const ZipEntry& entry) const;

    // Builds the new archive and writes it as a new file at `path`, complete
    // or not at all, never replacing a file that exists there.
    void write(const QString& path, const QHash<QString, QByteArray>& replacements, const ZipAdditions& additions = {},
               const QSet<QString>& removals = {}) const;

private:
    static void refuseSharedData(const Zip& zip);
};

// Test hook: the largest archive written, in bytes (0: the format's own,
// 0xFFEFFFFE). Tests lower it to see the size limit without gigabytes.
void setZipSizeLimitForTesting(qint64 bytes);

} // namespace trimly
