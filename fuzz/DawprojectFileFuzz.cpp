// Fuzzes a DAWproject file: its analysis, which measures the embedded audio,
// and the write, which bakes gains into new audio entries. An input that
// starts as a ZIP archive is the file itself; any other input is cut at NUL
// bytes into project.xml and then (name, contents) pairs of further entries,
// which are zipped with "audio/a.wav" (a short WAVE file with its peak at 0.5)
// unless a pair names it.
#include "FuzzKit.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (bytes.startsWith("PK")) {
        fuzzkit::planAndWrite(fuzzkit::put(QStringLiteral("p.dawproject"), bytes));
        return 0;
    }
    static const QByteArray wav = fuzzkit::wave(0.5f);
    const std::vector<QByteArray> parts = fuzzkit::parts(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<QString, QByteArray>> entries{{QStringLiteral("project.xml"), parts[0]}};
    bool ownWave = false;
    for (size_t i = 1; i + 1 < parts.size(); i += 2) {
        const QString name = QString::fromUtf8(parts[i]);
        ownWave = ownWave || name == QLatin1String("audio/a.wav");
        entries.emplace_back(name, parts[i + 1]);
    }
    if (!ownWave)
        entries.emplace_back(QStringLiteral("audio/a.wav"), wav);
    fuzzkit::planAndWrite(fuzzkit::put(QStringLiteral("p.dawproject"), fuzzkit::zipOf(entries)));
    return 0;
}
