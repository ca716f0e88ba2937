#include "archive/Zip.h"

#include "Engine.h"
#include "archive/Deflate.h"
#include "archive/ZipDeflate.h"
#include "archive/ZipRecords.h"
#include "files/NewFile.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace trimly {

using namespace zip;

namespace {

std::atomic<qint64> sizeLimitOverride{0};

qint64 sizeLimit()
{
    const qint64 v = sizeLimitOverride.load();
    return v > 0 ? v : formatSizeLimit;
}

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

// The whole archive, written entry by entry into `out`.
void writeArchive(const Zip& zip, NewFile& out, std::vector<Item>& items)
{
    // What the format cannot hold is refused before any work: counts and
    // lengths past their 16-bit fields, contents past 32-bit sizes.
    if (qint64(items.size()) > maxEntries)
        throw EngineError(pick(QStringLiteral("A project archive can hold at most 65,534 files."),
                               QStringLiteral("Bir proje arşivinde en fazla 65.534 dosya olabilir.")));
    qint64 centralSize = 0;
    for (Item& item : items) {
        const ZipEntry& e = item.entry;
        if (e.nameBytes.size() > maxNameBytes)
            throw EngineError(pick(QStringLiteral("A file name in the project archive is longer than 65,535 bytes."),
                                   QStringLiteral("Proje arşivindeki bir dosya adı 65.535 bayttan uzun.")));
        if (item.contents && item.contents->size() > maxContents)
            tooLarge();
        // A kept entry's data must lie in the source before its size is trusted.
        if (!item.contents && !item.streamed)
            item.source = zip.dataOffset(e);
        centralSize += centralRecordSize + e.nameBytes.size() + e.extra.size() + e.comment.size();
    }

    Deflate deflater(Deflate::Wrapper::raw);
    const qint64 limit = sizeLimit();
    QByteArray central;
    central.reserve(centralSize);
    for (Item& item : items) {
        ZipEntry& e = item.entry;
        const qint64 offset = out.size();
        if (item.contents) {
            writeContents(out, e, *item.contents, deflater, central.size(), limit);
        } else if (item.streamed) {
            writeStreamed(out, e, *item.streamed, deflater, central.size(), limit);
        } else {
            if (offset + qint64(e.csize) + central.size() > limit)
                tooLarge();
            char header[localHeaderSize + maxNameBytes];
            writeLocalHeader(header, e);
            out.append(header, localHeaderSize + e.nameBytes.size());
            out.append(zip.bytes.constData() + item.source, e.csize);
        }
        appendCentralRecord(central, e, quint32(offset));
    }

    const qint64 centralOffset = out.size();
    out.append(central.constData(), central.size());
    char end[endRecordSize];
    writeEndRecord(end, quint32(items.size()), quint32(central.size()), quint32(centralOffset));
    out.append(end, endRecordSize);
}

} // namespace

void setZipSizeLimitForTesting(qint64 bytes)
{
    sizeLimitOverride.store(bytes);
}

QByteArray Zip::build(const QHash<QString, QByteArray>& replacements, const ZipAdditions& additions,
                      const QSet<QString>& removals) const
{
    // The entries to write and the contents each gets; an addition's contents
    // also go to every kept entry of its name.
    QHash<QString, QByteArray> contents = replacements;
    for (const auto& [name, data] : additions)
        contents.insert(name, data);
    std::vector<Item> items;
    items.reserve(entries.size() + additions.size());
    for (const ZipEntry& e : entries) {
        const QString name = e.name();
        if (removals.contains(name))
            continue;
        const auto it = contents.constFind(name);
        items.push_back({e, it == contents.cend() ? nullptr : &*it});
    }
    for (const auto& [name, data] : additions)
        items.push_back({addedEntry(name), &*contents.constFind(name)});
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
    writeNewFile(path, build(replacements, additions, removals));
}

} // namespace trimly
