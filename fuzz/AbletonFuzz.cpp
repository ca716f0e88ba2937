// Fuzzes an Ableton Live set from its file: gzip-compressed or plain XML (the
// reader takes both), its analysis, whose clips may play "a.wav" beside the
// set, and the write of the new copy.
#include "FuzzKit.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzzkit::planAndWrite(fuzzkit::put(QStringLiteral("p.als"), bytes));
    return 0;
}
