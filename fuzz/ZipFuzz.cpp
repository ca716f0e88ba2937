// Fuzzes the ZIP reader and writer: the central directory, every entry's
// inflation, and a rewrite that must read back with the same stored bytes.
#include "Engine.h"
#include "archive/Zip.h"
#include "archive/ZipRecords.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

using trimly::EngineError;
using trimly::Zip;
using trimly::ZipEntry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Zip zip;
    try {
        zip = Zip::parse(bytes);
    } catch (const EngineError&) {
        return 0;
    }
    for (const ZipEntry& e : zip.entries) {
        // Large declared sizes only cost time here; the reader's refusal at
        // 512 MiB is covered by the tests.
        if (e.method != 0 && e.usize > (1u << 24))
            continue;
        try {
            const QByteArray out = zip.data(e);
            if (e.method != 0 && out.size() != qsizetype(e.usize) && e.usize != 0)
                __builtin_trap();
        } catch (const EngineError&) {
        }
    }

    QByteArray rewritten;
    QHash<QString, QByteArray> replacements;
    // Only an entry that was read is ever replaced, and an encrypted one is
    // never read (its data is refused): no entry of the name may be one.
    if (!zip.entries.empty()) {
        const QString first = zip.entries.front().name();
        if (std::none_of(zip.entries.begin(), zip.entries.end(),
                         [&](const ZipEntry& e) { return (e.flags & 1) && e.name() == first; }))
            replacements.insert(first, bytes.left(64));
    }
    try {
        rewritten = zip.build(replacements);
    } catch (const EngineError&) {
        return 0;   // an entry's data lies outside the file
    }
    // An archive of no entries is a bare 22-byte end record, which the reader
    // refuses as too short.
    if (zip.entries.empty())
        return 0;
    const Zip again = Zip::parse(rewritten);
    if (again.entries.size() != zip.entries.size())
        __builtin_trap();
    for (size_t i = 0; i < zip.entries.size(); ++i) {
        const ZipEntry& a = zip.entries[i];
        const ZipEntry& b = again.entries[i];
        // The extra field is kept but for its ZIP64 block, made anew where the sizes need one.
        if (a.nameBytes != b.nameBytes || !b.extra.startsWith(trimly::zip::withoutZip64(a.extra)) ||
            a.comment != b.comment)
            __builtin_trap();
        const bool replaced = replacements.contains(a.name());
        if (replaced ? again.data(b) != bytes.left(64)
                     : again.rawData(b) != zip.rawData(a) || b.crc != a.crc || b.usize != a.usize)
            __builtin_trap();
    }
    return 0;
}
