// Fuzzes an Ardour session from its file: the analysis, whose regions may
// play "a.wav" beside the session (found by its name in the session folder),
// and the write of the new copy.
#include "FuzzKit.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzzkit::planAndWrite(fuzzkit::put(QStringLiteral("p.ardour"), bytes));
    return 0;
}
