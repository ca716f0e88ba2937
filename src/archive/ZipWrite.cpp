#include "archive/Zip.h"

#include "Engine.h"
#include "archive/Deflate.h"
#include "archive/ZipDeflate.h"
#include "archive/ZipRecords.h"
#include "files/NewFile.h"
#include "files/Source.h"

#include <algorithm>
#include <vector>

namespace trimly {

using namespace zip;

namespace {

// One entry as it is written: its record (sizes, CRC and method as stored in
// the new archive) and where its data comes from: new contents in memory,
// contents made as they are written, or the source's stored bytes.
struct Item {
    ZipEntry entry;
    const QByteArray* contents = nullptr;
    const ZipStreamed* streamed = nullptr;
    qint64 source = 0;   // where a kept entry's stored bytes start in the source
};

// The new archive in memory, for build().
class MemoryFile final : public NewFile {
public:
    QByteArray bytes;
    void append(const char* data, qint64 size) override { bytes.append(data, qsizetype(size)); }
    void overwrite(qint64 offset, const char* data, qint64 size) override
    {
        std::copy(data, data + size, bytes.data() + offset);
    }
    void truncate(qint64 size) override { bytes.truncate(qsizetype(size)); }
    qint64 size() const override { return bytes.size(); }
};

// Copies a kept entry's stored bytes from the source archive, a block at a time.
void copyStored(const Zip& zip, NewFile& out, qint64 from, qint64 count)
{
    constexpr qint64 blockSize = qint64(1) << 20;
    std::vector<char> block(size_t(std::min(count, blockSize)));
    for (qint64 done = 0; done < count;) {
        const qint64 n = std::min(blockSize, count - done);
        if (!readExactly(*zip.file, from + done, block.data(), n))
            throw EngineError(QStringLiteral("Bad project file"));
        out.append(block.data(), n);
        done += n;
    }
}

// The whole archive, written entry by entry into `out`.
void writeArchive(const Zip& zip, NewFile& out, std::vector<Item>& items)
{
    // What the format cannot hold is refused before any work: names past
    // their 16-bit length.
    qint64 centralSize = 0;
    for (Item& item : items) {
        const ZipEntry& e = item.entry;
        if (e.nameBytes.size() > maxNameBytes)
            throw EngineError(pick(QStringLiteral("A file name in the project archive is longer than 65,535 bytes."),
                                   QStringLiteral("Proje arşivindeki bir dosya adı 65.535 bayttan uzun.")));
        // A kept entry's data must lie in the source before its size is trusted.
        if (!item.contents && !item.streamed)
            item.source = zip.dataOffset(e);
        centralSize += centralRecordSize + e.nameBytes.size() + e.extra.size() + e.comment.size();
    }

    Deflate deflater(Deflate::Wrapper::raw);
    QByteArray central;
    central.reserve(centralSize);
    for (Item& item : items) {
        ZipEntry& e = item.entry;
        const qint64 offset = out.size();
        if (item.contents) {
            writeContents(out, e, *item.contents, deflater);
        } else if (item.streamed) {
            writeStreamed(out, e, *item.streamed, deflater);
        } else {
            const bool zip64 = needsZip64(e);
            char header[localHeaderSize + maxNameBytes + 20];
            writeLocalHeader(header, e, zip64);
            out.append(header, localHeaderLength(e, zip64));
            copyStored(zip, out, item.source, qint64(e.csize));
        }
        appendCentralRecord(central, e, offset);
    }

    const qint64 centralOffset = out.size();
    const qint64 centralLength = central.size();
    appendEnd(central, qint64(items.size()), centralLength, centralOffset);
    out.append(central.constData(), central.size());
}

// The entries to write and the contents each gets, for build() and the
// write of contents in memory; an addition's contents also go to every kept
// entry of its name.
std::vector<Item> itemsOf(const Zip& zip, QHash<QString, QByteArray>& contents, const ZipAdditions& additions,
                          const QSet<QString>& removals)
{
    for (const auto& [name, data] : additions)
        contents.insert(name, data);
    std::vector<Item> items;
    items.reserve(zip.entries.size() + additions.size());
    for (const ZipEntry& e : zip.entries) {
        const QString name = e.name();
        if (removals.contains(name))
            continue;
        const auto it = contents.constFind(name);
        items.push_back({e, it == contents.cend() ? nullptr : &*it});
    }
    for (const auto& [name, data] : additions)
        items.push_back({addedEntry(name), &*contents.constFind(name)});
    return items;
}

} // namespace

QByteArray Zip::build(const QHash<QString, QByteArray>& replacements, const ZipAdditions& additions,
                      const QSet<QString>& removals) const
{
    QHash<QString, QByteArray> contents = replacements;
    std::vector<Item> items = itemsOf(*this, contents, additions, removals);
    MemoryFile out;
    writeArchive(*this, out, items);
    return std::move(out.bytes);
}

void Zip::write(NewFile& out, const QHash<QString, QByteArray>& replacements, const std::vector<ZipStreamed>& additions,
                const QSet<QString>& removals) const
{
    // As build(): an addition's contents also go to every kept entry of its name.
    QHash<QString, const ZipStreamed*> streamed;
    for (const ZipStreamed& a : additions)
        streamed.insert(a.name, &a);
    std::vector<Item> items;
    items.reserve(entries.size() + additions.size());
    for (const ZipEntry& e : entries) {
        const QString name = e.name();
        if (removals.contains(name))
            continue;
        Item item{e};
        if (const auto s = streamed.constFind(name); s != streamed.cend())
            item.streamed = *s;
        else if (const auto r = replacements.constFind(name); r != replacements.cend())
            item.contents = &*r;
        items.push_back(item);
    }
    for (const ZipStreamed& a : additions) {
        Item item{addedEntry(a.name)};
        item.streamed = streamed.value(a.name);
        items.push_back(item);
    }
    writeArchive(*this, out, items);
}

void Zip::write(const QString& path, const QHash<QString, QByteArray>& replacements, const ZipAdditions& additions,
                const QSet<QString>& removals) const
{
    QHash<QString, QByteArray> contents = replacements;
    std::vector<Item> items = itemsOf(*this, contents, additions, removals);
    writeNewFile(path, [&](NewFile& out) { writeArchive(*this, out, items); });
}

} // namespace trimly
