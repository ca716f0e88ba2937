// Memory in huge pages for large buffers: filling one takes a few faults
// instead of one per 4 KiB page, and every later pass over it misses the TLB
// far less. Always a hint: nothing changes when the system says no.
#pragma once

#include <QtGlobal>

#include <cstddef>
#include <utility>

namespace trimly {

// Asks for huge pages under a large buffer not yet touched (on a virtual
// machine filling 20 MB and writing it out go from ~100 ms to ~20 ms). Only
// whole aligned 2 MiB runs inside the buffer qualify; buffers under 4 MiB are
// left alone.
void preferHugePages(void* data, qint64 size);

// Memory for one large array, mapped on its own. From 1 MiB on, its start is
// on a 2 MiB boundary and its size rounded to the nearest 2 MiB is asked to
// be huge pages (a shorter tail stays in small pages); a smaller block is
// small pages alone. Untouched parts cost nothing; the mapping goes when the
// block does. Raises memoryMessage() when there is no room.
class HugeBlock {
public:
    HugeBlock() = default;
    explicit HugeBlock(size_t bytes);
    ~HugeBlock();
    HugeBlock(HugeBlock&& other) noexcept { *this = std::move(other); }
    HugeBlock& operator=(HugeBlock&& other) noexcept;
    HugeBlock(const HugeBlock&) = delete;
    HugeBlock& operator=(const HugeBlock&) = delete;
    char* data() const { return start; }
    size_t size() const { return bytes; }

private:
    void* mapping = nullptr;
    size_t mapped = 0;
    char* start = nullptr;
    size_t bytes = 0;
};

} // namespace trimly
