// Fuzzes a Studio One song from its file and the write of the new copy. An
// input that starts as a ZIP archive is the file itself; any other input is
// cut at NUL bytes into Song/song.xml, Devices/audiomixer.xml,
// Song/mediapool.xml and then (name, contents) pairs of further entries
// (envelopes), which are zipped, so that mutations reach the documents whole.
#include "FuzzKit.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (bytes.startsWith("PK")) {
        fuzzkit::planAndWrite(fuzzkit::put(QStringLiteral("p.song"), bytes));
        return 0;
    }
    static const QString documents[] = {QStringLiteral("Song/song.xml"), QStringLiteral("Devices/audiomixer.xml"),
                                        QStringLiteral("Song/mediapool.xml")};
    const std::vector<QByteArray> parts = fuzzkit::parts(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<QString, QByteArray>> entries;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i < 3)
            entries.emplace_back(documents[i], parts[i]);
        else if (i % 2 == 1 && i + 1 < parts.size())
            entries.emplace_back(QString::fromUtf8(parts[i]), parts[i + 1]);
    }
    fuzzkit::planAndWrite(fuzzkit::put(QStringLiteral("p.song"), fuzzkit::zipOf(entries)));
    return 0;
}
