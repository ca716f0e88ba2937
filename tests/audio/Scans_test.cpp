#include "audio/Scans.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

using namespace trimly;

namespace {

// Every version this build and processor can run: the portable one, and AVX2
// where there is one.
std::vector<std::pair<const char*, const Scans*>> versions()
{
    std::vector<std::pair<const char*, const Scans*>> all = {{"portable", &portableScans()}};
    if (const Scans* avx2 = avx2Scans())
        all.push_back({"avx2", avx2});
    return all;
}

// Bytes that end where an unreadable page begins: a scan that reads one byte
// past its samples crashes the test.
class EdgeBuffer {
public:
    explicit EdgeBuffer(size_t size) : page(size_t(sysconf(_SC_PAGESIZE)))
    {
        span = (size + page - 1) / page * page + page;
        base = static_cast<unsigned char*>(mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base == MAP_FAILED)
            throw std::bad_alloc();
        mprotect(base + span - page, page, PROT_NONE);
        data = base + span - page - size;
    }
    ~EdgeBuffer() { munmap(base, span); }
    EdgeBuffer(const EdgeBuffer&) = delete;
    EdgeBuffer& operator=(const EdgeBuffer&) = delete;

    unsigned char* data;

private:
    size_t page;
    size_t span;
    unsigned char* base;
};

// The stored bytes of `value` as `width` bytes, little- or big-endian.
void store(unsigned char* q, int64_t value, int width, bool bigEndian)
{
    for (int k = 0; k < width; ++k)
        q[bigEndian ? width - 1 - k : k] = static_cast<unsigned char>(uint64_t(value) >> (8 * k));
}

// The plain reading: each sample decoded on its own, its magnitude in 64 bits.
uint32_t referenceMagnitude(const unsigned char* p, int64_t n, int width, bool bigEndian)
{
    int64_t best = 0;
    for (int64_t i = 0; i < n; ++i) {
        uint64_t u = 0;
        for (int k = 0; k < width; ++k)
            u |= uint64_t(p[width * i + (bigEndian ? width - 1 - k : k)]) << (8 * k);
        const int64_t sign = int64_t(1) << (8 * width - 1);
        const int64_t v = int64_t(u) - (int64_t(u) & sign) * 2;
        best = std::max(best, v < 0 ? -v : v);
    }
    return uint32_t(best);
}

const int64_t lengths[] = {0, 1, 2, 3, 7, 8, 9, 10, 11, 15, 16, 17, 31, 32, 33, 34, 35, 63, 64, 65, 66, 127, 1001, 4099};

} // namespace

// Samples of random size and sign with the extremes placed at the start, the
// middle and the very last sample (where the vector loops hand over to the
// sample-by-sample rest), in both byte orders and at odd addresses.
TEST(Scans, IntegerVersionsGiveTheExactMagnitude)
{
    std::mt19937_64 random(16);
    for (const int width : {2, 3, 4}) {
        const int64_t most = int64_t(1) << (8 * width - 1);   // 32768, 8388608, 2^31
        for (const bool bigEndian : {false, true})
            for (const int64_t n : lengths)
                for (const int64_t extreme : {int64_t(0), -most, most - 1, -most + 1, int64_t(-1)})
                    for (const int64_t at : {int64_t(0), n / 2, n - 1}) {
                        SCOPED_TRACE(testing::Message() << width * 8 << "-bit " << (bigEndian ? "big" : "little")
                                                        << "-endian, " << n << " samples, " << extreme << " at " << at);
                        EdgeBuffer buffer(size_t(n * width));
                        const int64_t scale = int64_t(random() % uint64_t(most)) + 1;
                        for (int64_t i = 0; i < n; ++i)
                            store(buffer.data + width * i, int64_t(random() % uint64_t(2 * scale)) - scale, width, bigEndian);
                        if (n > 0 && extreme != 0)
                            store(buffer.data + width * at, extreme, width, bigEndian);
                        const uint32_t expected = referenceMagnitude(buffer.data, n, width, bigEndian);
                        for (const auto& [name, scan] : versions())
                            EXPECT_EQ(scan->integers(buffer.data, n, width, bigEndian), expected) << name;
                    }
    }
}

TEST(Scans, NegativePeaksAndSilenceCount)
{
    for (const auto& [name, scan] : versions()) {
        SCOPED_TRACE(name);
        // All samples negative, the peak far from both ends.
        for (const int width : {2, 3, 4})
            for (const bool bigEndian : {false, true}) {
                std::vector<unsigned char> bytes(size_t(200 * width));
                for (int64_t i = 0; i < 200; ++i)
                    store(bytes.data() + width * i, i == 77 ? -1000 : -3, width, bigEndian);
                EXPECT_EQ(scan->integers(bytes.data(), 200, width, bigEndian), 1000u);
                std::fill(bytes.begin(), bytes.end(), 0);
                EXPECT_EQ(scan->integers(bytes.data(), 200, width, bigEndian), 0u);
            }
        std::vector<unsigned char> bytes(300, 0x80);   // offset zero; signed -128
        bytes[150] = 0x90;
        EXPECT_EQ(scan->bytes(bytes.data(), 300, true), 16u);
        EXPECT_EQ(scan->bytes(bytes.data(), 300, false), 128u);
    }
}

TEST(Scans, ByteVersionsGiveTheExactMagnitude)
{
    std::mt19937 random(8);
    for (const bool offset : {false, true})
        for (const int64_t n : lengths)
            for (const int extreme : {-1, 0x00, 0x80, 0x7f, 0xff})
                for (const int64_t at : {int64_t(0), n / 2, n - 1}) {
                    SCOPED_TRACE(testing::Message() << (offset ? "offset" : "signed") << ", " << n << " samples, byte "
                                                    << extreme << " at " << at);
                    EdgeBuffer buffer{size_t(n)};
                    const int scale = int(random() % 128) + 1;
                    for (int64_t i = 0; i < n; ++i)
                        buffer.data[i] = static_cast<unsigned char>(int(random() % unsigned(2 * scale)) - scale + (offset ? 128 : 0));
                    if (n > 0 && extreme >= 0)
                        buffer.data[at] = static_cast<unsigned char>(extreme);
                    int expected = 0;
                    for (int64_t i = 0; i < n; ++i)
                        expected = std::max(expected, std::abs(offset ? int(buffer.data[i]) - 128 : int(int8_t(buffer.data[i]))));
                    for (const auto& [name, scan] : versions())
                        EXPECT_EQ(scan->bytes(buffer.data, n, offset), uint32_t(expected)) << name;
                }
}

TEST(Scans, FloatVersionsSkipNaNAndKeepInfinity)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float denormal = std::numeric_limits<float>::denorm_min();
    std::mt19937 random(32);
    std::uniform_real_distribution<float> uniform(-1.f, 1.f);
    for (const int64_t n : lengths)
        for (const float extreme : {0.f, nan, -inf, inf, -2.5f, -0.f, denormal})
            for (const int64_t at : {int64_t(0), n / 2, n - 1})
                for (const float start : {0.f, 0.75f}) {
                    SCOPED_TRACE(testing::Message() << n << " samples, " << extreme << " at " << at << ", from " << start);
                    EdgeBuffer buffer(size_t(n) * sizeof(float));
                    std::vector<float> x(static_cast<size_t>(n));
                    for (float& v : x)
                        v = uniform(random) * 0.7f;
                    if (n > 0)
                        x[size_t(at)] = extreme;
                    if (n > 3)
                        x[size_t(n / 3)] = nan;   // a NaN beside whatever the peak is
                    if (!x.empty())
                        std::memcpy(buffer.data, x.data(), x.size() * sizeof(float));
                    float expected = start;
                    for (const float v : x)
                        expected = std::isnan(v) ? inf : std::max(expected, std::fabs(v));
                    for (const auto& [name, scan] : versions()) {
                        const float got = scan->floats(reinterpret_cast<const float*>(buffer.data), n, start);
                        EXPECT_EQ(got, expected) << name;
                    }
                }
}
