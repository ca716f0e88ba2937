#include "files/HugePages.h"

#include "Engine.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace trimly {

void preferHugePages(void* data, qint64 size)
{
    constexpr quintptr huge = quintptr(2) << 20;
    if (size < qint64(2 * huge))
        return;
    const quintptr from = (quintptr(data) + huge - 1) & ~(huge - 1);
    const quintptr to = (quintptr(data) + quintptr(size)) & ~(huge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);   // a hint: failure changes nothing
}

HugeBlock::HugeBlock(size_t size)
{
    constexpr size_t huge = size_t(2) << 20;
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    // A tail of half a huge page or more gets one too (as does a block of
    // 1 MiB or more): it wastes no more than it holds, and spares hundreds of
    // small faults.
    const size_t whole = size >= huge / 2 ? (size + huge / 2) / huge * huge : 0;
    const size_t rounded = (std::max<size_t>({size, whole, 1}) + page - 1) / page * page;
    const size_t slack = whole ? huge : 0;
    void* map = ::mmap(nullptr, rounded + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw EngineError(memoryMessage());
    mapping = map;
    mapped = rounded + slack;
    start = slack ? reinterpret_cast<char*>((quintptr(map) + huge - 1) & ~quintptr(huge - 1)) : static_cast<char*>(map);
    bytes = size;
    if (whole)
        ::madvise(start, whole, MADV_HUGEPAGE);   // a hint: failure changes nothing
}

HugeBlock::~HugeBlock()
{
    if (mapping)
        ::munmap(mapping, mapped);
}

HugeBlock& HugeBlock::operator=(HugeBlock&& other) noexcept
{
    if (this != &other) {
        if (mapping)
            ::munmap(mapping, mapped);
        mapping = std::exchange(other.mapping, nullptr);
        mapped = std::exchange(other.mapped, 0);
        start = std::exchange(other.start, nullptr);
        bytes = std::exchange(other.bytes, 0);
    }
    return *this;
}

} // namespace trimly
