// Fuzzes a REAPER project from its file: the analysis, whose items may play
// "a.wav" beside the project, and the write of the new copy.
#include "FuzzKit.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzzkit::planAndWrite(fuzzkit::put(QStringLiteral("p.rpp"), bytes));
    return 0;
}
