// The sample scans behind peak measurement: the largest magnitude of a run of
// samples as they are stored, exact, fast enough to keep up with reading the
// file from memory. Each scan has a portable version and, on x86-64, an AVX2
// version; scans() hands out the one this processor runs best. The versions
// are exposed one by one so that tests can hold them against each other.
#pragma once

#include <cstdint>

namespace trimly {

struct Scans {
    // The largest |x| of `n` signed integers of `width` bytes (2, 3 or 4),
    // little-endian, or big-endian when `swap`. The most negative value counts
    // in full: 32768, 8388608 or 2147483648. Reads exactly width * n bytes.
    uint32_t (*integers)(const unsigned char* p, int64_t n, int width, bool swap);

    // The largest |x| of `n` 8-bit samples: signed, or offset by 128 when
    // `offset` (0x80 is zero). Up to 128.
    uint32_t (*bytes)(const unsigned char* p, int64_t n, bool offset);

    // The largest of `start` and the |x| of `n` floats; infinity when any of
    // them is infinite or not a number (no level follows from either).
    float (*floats)(const float* x, int64_t n, float start);
};

// The versions this processor runs best, chosen on the first call.
const Scans& scans();

// The portable versions, which run everywhere.
const Scans& portableScans();

// The AVX2 versions; null when the build or the processor has none.
const Scans* avx2Scans();

} // namespace trimly
