#include "audio/Scans.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRIMLY_AVX2_SCANS 1
#endif

namespace trimly {

namespace {

// One stored integer sample as a signed value; reads exactly `width` bytes.
template <int width, bool swap>
inline int32_t sampleAt(const unsigned char* q)
{
    if constexpr (width == 2) {
        uint16_t u;
        std::memcpy(&u, q, 2);
        return int16_t(swap ? __builtin_bswap16(u) : u);
    } else if constexpr (width == 3) {
        const uint32_t top = swap ? uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8
                                  : uint32_t(q[2]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[0]) << 8;
        return int32_t(top) >> 8;
    } else {
        uint32_t u;
        std::memcpy(&u, q, 4);
        return int32_t(swap ? __builtin_bswap32(u) : u);
    }
}

// The largest and smallest value seen, folded into one magnitude at the end:
// the magnitude of the most negative sample does not fit the sample's type.
struct Extremes {
    int64_t top = 0;
    int64_t bottom = 0;

    void add(int64_t v)
    {
        top = std::max(top, v);
        bottom = std::min(bottom, v);
    }
    uint32_t magnitude() const { return uint32_t(std::max(top, -bottom)); }   // up to 2^31
};

// The samples from `from` to `n` one at a time: what the vector loops leave.
template <int width, bool swap>
void scanRest(const unsigned char* p, int64_t from, int64_t n, Extremes& e)
{
    for (int64_t i = from; i < n; ++i)
        e.add(sampleAt<width, swap>(p + width * i));
}

int32_t byteAt(const unsigned char* p, int64_t i, bool offset)
{
    return offset ? int32_t(p[i]) - 128 : int32_t(int8_t(p[i]));
}

// ---- Portable --------------------------------------------------------------
// Plain C++ and vector types of 16 bytes, which every x86-64 processor (SSE2)
// and every other target of the compiler handles.

using I16x8 = int16_t __attribute__((vector_size(16)));
using I32x4 = int32_t __attribute__((vector_size(16)));
using U16x8 = uint16_t __attribute__((vector_size(16)));
using U8x16 = uint8_t __attribute__((vector_size(16)));
using F32x4 = float __attribute__((vector_size(16)));
using U32x4 = uint32_t __attribute__((vector_size(16)));

// 16-bit samples in 16-bit lanes: eight samples per instruction.
template <bool swap>
uint32_t int16Portable(const unsigned char* p, int64_t n)
{
    I16x8 hi0{}, hi1{}, lo0{}, lo1{};
    auto load = [p](int64_t i) {
        I16x8 v;
        std::memcpy(&v, p + 2 * i, sizeof v);
        if constexpr (swap)
            v = I16x8(U16x8(v) << 8 | U16x8(v) >> 8);
        return v;
    };
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const I16x8 a = load(i), b = load(i + 8);
        hi0 = a > hi0 ? a : hi0;
        lo0 = a < lo0 ? a : lo0;
        hi1 = b > hi1 ? b : hi1;
        lo1 = b < lo1 ? b : lo1;
    }
    Extremes e;
    for (int j = 0; j < 8; ++j) {
        e.add(std::max(hi0[j], hi1[j]));
        e.add(std::min(lo0[j], lo1[j]));
    }
    scanRest<2, swap>(p, i, n, e);
    return e.magnitude();
}

// One 24- or 32-bit sample as a 32-bit lane, 24-bit ones times 256 (their
// order kept, the shift back left for the end). Reads four bytes.
template <int width, bool swap>
inline int32_t wideLane(const unsigned char* q)
{
    uint32_t u;
    std::memcpy(&u, q, 4);
    if constexpr (swap)
        u = __builtin_bswap32(u);
    if constexpr (width == 3)
        u = swap ? u & 0xffffff00u : u << 8;
    return int32_t(u);
}

// 24- and 32-bit samples: two vectors of four independent maxima and minima
// keep the loop free of branches and of one long dependency chain.
template <int width, bool swap>
uint32_t widePortable(const unsigned char* p, int64_t n)
{
    constexpr int64_t after = width == 3 ? 1 : 0;   // the last 24-bit lane reads a byte past its sample
    auto four = [p](int64_t i) {
        const unsigned char* q = p + width * i;
        return I32x4{wideLane<width, swap>(q), wideLane<width, swap>(q + width),
                     wideLane<width, swap>(q + 2 * width), wideLane<width, swap>(q + 3 * width)};
    };
    I32x4 hi0{}, hi1{}, lo0{}, lo1{};
    int64_t i = 0;
    for (; i + 8 + after <= n; i += 8) {
        const I32x4 a = four(i), b = four(i + 4);
        hi0 = a > hi0 ? a : hi0;
        lo0 = a < lo0 ? a : lo0;
        hi1 = b > hi1 ? b : hi1;
        lo1 = b < lo1 ? b : lo1;
    }
    constexpr int shift = 32 - 8 * width;
    Extremes e;
    for (int j = 0; j < 4; ++j) {
        e.add(std::max(hi0[j], hi1[j]) >> shift);
        e.add(std::min(lo0[j], lo1[j]) >> shift);
    }
    scanRest<width, swap>(p, i, n, e);
    return e.magnitude();
}

uint32_t integersPortable(const unsigned char* p, int64_t n, int width, bool swap)
{
    switch (width) {
    case 2: return swap ? int16Portable<true>(p, n) : int16Portable<false>(p, n);
    case 3: return swap ? widePortable<3, true>(p, n) : widePortable<3, false>(p, n);
    default: return swap ? widePortable<4, true>(p, n) : widePortable<4, false>(p, n);
    }
}

// Bytes as unsigned values offset by 128, so that one unsigned minimum and
// maximum (SSE2 has no signed 8-bit ones) serve both encodings.
uint32_t bytesPortable(const unsigned char* p, int64_t n, bool offset)
{
    const uint8_t flip = offset ? 0 : 0x80;
    U8x16 hi = {}, lo = {};
    hi += 0x80;
    lo += 0x80;
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        U8x16 v;
        std::memcpy(&v, p + i, sizeof v);
        v ^= flip;
        hi = v > hi ? v : hi;
        lo = v < lo ? v : lo;
    }
    Extremes e;
    for (int j = 0; j < 16; ++j) {
        e.add(int32_t(hi[j]) - 128);
        e.add(int32_t(lo[j]) - 128);
    }
    for (; i < n; ++i)
        e.add(byteAt(p, i, offset));
    return e.magnitude();
}

// The largest magnitude of floats is found on their bits: without its sign a
// float's bits order as its value does, infinity above every number and every
// NaN above infinity. A run holding a NaN therefore ends on a NaN's bits, and
// answers infinity: no level can be measured from it.
inline float magnitudeFromBits(uint32_t bits)
{
    constexpr uint32_t infinity = 0x7f800000u;
    float f;
    bits = std::min(bits, infinity);
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline uint32_t bitsOfMagnitude(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits & 0x7fffffffu;
}

// Four vectors of four independent maxima, so the loop never waits on one
// running value.
float floatsPortable(const float* x, int64_t n, float start)
{
    const U32x4 noSign = {0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu};
    auto magnitude = [&](const float* p) {
        U32x4 v;
        std::memcpy(&v, p, sizeof v);
        return v & noSign;
    };
    const uint32_t first = bitsOfMagnitude(start);
    U32x4 m0 = {first, first, first, first}, m1 = m0, m2 = m0, m3 = m0;
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const U32x4 a0 = magnitude(x + i), a1 = magnitude(x + i + 4), a2 = magnitude(x + i + 8), a3 = magnitude(x + i + 12);
        m0 = a0 > m0 ? a0 : m0;
        m1 = a1 > m1 ? a1 : m1;
        m2 = a2 > m2 ? a2 : m2;
        m3 = a3 > m3 ? a3 : m3;
    }
    uint32_t best = first;
    for (const U32x4& m : {m0, m1, m2, m3})
        for (int j = 0; j < 4; ++j)
            best = std::max(best, uint32_t(m[j]));
    for (; i < n; ++i)
        best = std::max(best, bitsOfMagnitude(x[i]));
    return magnitudeFromBits(best);
}

const Scans portable = {integersPortable, bytesPortable, floatsPortable};

// ---- AVX2 ------------------------------------------------------------------
// 32-byte vectors; byte orders and 24-bit samples unpacked with one shuffle.
// Every function here carries the target attribute and none is called before
// the processor has been asked, so no AVX2 instruction runs where it cannot.

#ifdef TRIMLY_AVX2_SCANS
#define AVX2 [[gnu::target("avx2")]]

// The same 16-byte shuffle in both halves of a 32-byte vector.
AVX2 inline __m256i bothHalves(__m128i order)
{
    return _mm256_broadcastsi128_si256(order);
}

// Where each byte of a sample comes from, per 16-byte half. 24-bit samples go
// to the top three bytes of a 32-bit lane, a zero below (-1 clears a byte):
// the lane is the sample times 256, in the same order as the samples.
template <int width, bool swap>
AVX2 inline __m256i byteOrder()
{
    if constexpr (width == 2)
        return bothHalves(_mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
    else if constexpr (width == 3 && swap)
        return bothHalves(_mm_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9));
    else if constexpr (width == 3)
        return bothHalves(_mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
    else
        return bothHalves(_mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}

// Eight 24- or 32-bit samples as 32-bit lanes, 24-bit ones times 256. The
// 24-bit load reads four bytes past its 24: two more samples must follow.
template <int width, bool swap>
AVX2 inline __m256i eightWide(const unsigned char* q, __m256i order)
{
    if constexpr (width == 3) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12));
        return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), order);
    } else {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        return swap ? _mm256_shuffle_epi8(v, order) : v;
    }
}

template <int width, bool swap>
AVX2 uint32_t wideAvx2(const unsigned char* p, int64_t n)
{
    constexpr int64_t after = width == 3 ? 2 : 0;   // samples the last load needs after its eight
    const __m256i order = byteOrder<width, swap>();
    __m256i hi0 = _mm256_setzero_si256(), hi1 = hi0, hi2 = hi0, hi3 = hi0;
    __m256i lo0 = hi0, lo1 = hi0, lo2 = hi0, lo3 = hi0;
    int64_t i = 0;
    for (; i + 32 + after <= n; i += 32) {
        const unsigned char* q = p + width * i;
        const __m256i a = eightWide<width, swap>(q, order);
        const __m256i b = eightWide<width, swap>(q + 8 * width, order);
        const __m256i c = eightWide<width, swap>(q + 16 * width, order);
        const __m256i d = eightWide<width, swap>(q + 24 * width, order);
        hi0 = _mm256_max_epi32(hi0, a);
        lo0 = _mm256_min_epi32(lo0, a);
        hi1 = _mm256_max_epi32(hi1, b);
        lo1 = _mm256_min_epi32(lo1, b);
        hi2 = _mm256_max_epi32(hi2, c);
        lo2 = _mm256_min_epi32(lo2, c);
        hi3 = _mm256_max_epi32(hi3, d);
        lo3 = _mm256_min_epi32(lo3, d);
    }
    for (; i + 8 + after <= n; i += 8) {
        const __m256i a = eightWide<width, swap>(p + width * i, order);
        hi0 = _mm256_max_epi32(hi0, a);
        lo0 = _mm256_min_epi32(lo0, a);
    }
    alignas(32) int32_t top[8];
    alignas(32) int32_t bottom[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(top), _mm256_max_epi32(_mm256_max_epi32(hi0, hi1), _mm256_max_epi32(hi2, hi3)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(bottom), _mm256_min_epi32(_mm256_min_epi32(lo0, lo1), _mm256_min_epi32(lo2, lo3)));
    constexpr int shift = 32 - 8 * width;
    Extremes e;
    for (int j = 0; j < 8; ++j) {
        e.add(top[j] >> shift);
        e.add(bottom[j] >> shift);
    }
    scanRest<width, swap>(p, i, n, e);
    return e.magnitude();
}

template <bool swap>
AVX2 inline __m256i sixteenShort(const unsigned char* q, __m256i order)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    return swap ? _mm256_shuffle_epi8(v, order) : v;
}

// 16-bit samples in 16-bit lanes: sixteen samples per instruction.
template <bool swap>
AVX2 uint32_t int16Avx2(const unsigned char* p, int64_t n)
{
    const __m256i order = byteOrder<2, swap>();
    __m256i hi0 = _mm256_setzero_si256(), hi1 = hi0, hi2 = hi0, hi3 = hi0;
    __m256i lo0 = hi0, lo1 = hi0, lo2 = hi0, lo3 = hi0;
    int64_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const unsigned char* q = p + 2 * i;
        const __m256i a = sixteenShort<swap>(q, order);
        const __m256i b = sixteenShort<swap>(q + 32, order);
        const __m256i c = sixteenShort<swap>(q + 64, order);
        const __m256i d = sixteenShort<swap>(q + 96, order);
        hi0 = _mm256_max_epi16(hi0, a);
        lo0 = _mm256_min_epi16(lo0, a);
        hi1 = _mm256_max_epi16(hi1, b);
        lo1 = _mm256_min_epi16(lo1, b);
        hi2 = _mm256_max_epi16(hi2, c);
        lo2 = _mm256_min_epi16(lo2, c);
        hi3 = _mm256_max_epi16(hi3, d);
        lo3 = _mm256_min_epi16(lo3, d);
    }
    for (; i + 16 <= n; i += 16) {
        const __m256i a = sixteenShort<swap>(p + 2 * i, order);
        hi0 = _mm256_max_epi16(hi0, a);
        lo0 = _mm256_min_epi16(lo0, a);
    }
    alignas(32) int16_t top[16];
    alignas(32) int16_t bottom[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(top), _mm256_max_epi16(_mm256_max_epi16(hi0, hi1), _mm256_max_epi16(hi2, hi3)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(bottom), _mm256_min_epi16(_mm256_min_epi16(lo0, lo1), _mm256_min_epi16(lo2, lo3)));
    Extremes e;
    for (int j = 0; j < 16; ++j) {
        e.add(top[j]);
        e.add(bottom[j]);
    }
    scanRest<2, swap>(p, i, n, e);
    return e.magnitude();
}

AVX2 uint32_t integersAvx2(const unsigned char* p, int64_t n, int width, bool swap)
{
    switch (width) {
    case 2: return swap ? int16Avx2<true>(p, n) : int16Avx2<false>(p, n);
    case 3: return swap ? wideAvx2<3, true>(p, n) : wideAvx2<3, false>(p, n);
    default: return swap ? wideAvx2<4, true>(p, n) : wideAvx2<4, false>(p, n);
    }
}

AVX2 uint32_t bytesAvx2(const unsigned char* p, int64_t n, bool offset)
{
    const __m256i flip = _mm256_set1_epi8(offset ? 0 : char(0x80));
    __m256i hi0 = _mm256_set1_epi8(char(0x80)), hi1 = hi0, lo0 = hi0, lo1 = hi0;
    int64_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), flip);
        const __m256i b = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), flip);
        hi0 = _mm256_max_epu8(hi0, a);
        lo0 = _mm256_min_epu8(lo0, a);
        hi1 = _mm256_max_epu8(hi1, b);
        lo1 = _mm256_min_epu8(lo1, b);
    }
    alignas(32) uint8_t top[32];
    alignas(32) uint8_t bottom[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(top), _mm256_max_epu8(hi0, hi1));
    _mm256_store_si256(reinterpret_cast<__m256i*>(bottom), _mm256_min_epu8(lo0, lo1));
    Extremes e;
    for (int j = 0; j < 32; ++j) {
        e.add(int32_t(top[j]) - 128);
        e.add(int32_t(bottom[j]) - 128);
    }
    for (; i < n; ++i)
        e.add(byteAt(p, i, offset));
    return e.magnitude();
}

// The same on bits as floatsPortable: the magnitudes compared as unsigned
// integers, a NaN above infinity.
AVX2 inline __m256i magnitudeBits(const float* p)
{
    return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi32(0x7fffffff));
}

AVX2 float floatsAvx2(const float* x, int64_t n, float start)
{
    const auto magnitude = magnitudeBits;
    const uint32_t first = bitsOfMagnitude(start);
    __m256i m0 = _mm256_set1_epi32(int(first)), m1 = m0, m2 = m0, m3 = m0;
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        m0 = _mm256_max_epu32(magnitude(x + i), m0);
        m1 = _mm256_max_epu32(magnitude(x + i + 8), m1);
        m2 = _mm256_max_epu32(magnitude(x + i + 16), m2);
        m3 = _mm256_max_epu32(magnitude(x + i + 24), m3);
    }
    for (; i + 8 <= n; i += 8)
        m0 = _mm256_max_epu32(magnitude(x + i), m0);
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_max_epu32(_mm256_max_epu32(m0, m1), _mm256_max_epu32(m2, m3)));
    uint32_t best = first;
    for (const uint32_t m : lanes)
        best = std::max(best, m);
    for (; i < n; ++i)
        best = std::max(best, bitsOfMagnitude(x[i]));
    return magnitudeFromBits(best);
}

const Scans avx2 = {integersAvx2, bytesAvx2, floatsAvx2};
#endif

} // namespace

const Scans& portableScans()
{
    return portable;
}

const Scans* avx2Scans()
{
#ifdef TRIMLY_AVX2_SCANS
    static const bool runs = __builtin_cpu_supports("avx2");
    return runs ? &avx2 : nullptr;
#else
    return nullptr;
#endif
}

const Scans& scans()
{
    static const Scans& chosen = avx2Scans() ? *avx2Scans() : portable;
    return chosen;
}

} // namespace trimly
