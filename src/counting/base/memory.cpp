// Large arrays, in huge pages where the system gives them.

#include "counting/base/memory.h"

#include "platform/system.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

using System::hugePageSize;

std::align_val_t largeAlignment(std::size_t bytes, bool hugePages)
{
    return std::align_val_t(hugePages && bytes >= hugePageSize ? hugePageSize : 64);
}

} // namespace

void *allocateLarge(std::size_t bytes, bool hugePages)
{
    void *memory = ::operator new(bytes, largeAlignment(bytes, hugePages));
    // Only whole huge pages can be huge: the end of an array that is not a multiple of one stays
    // in small pages. Where the system has none to give, it gives small ones.
    if (hugePages && bytes >= hugePageSize)
        System::adviseHugePages(memory, bytes & ~(hugePageSize - 1));
    return memory;
}

void freeLarge(void *memory, std::size_t bytes, bool hugePages)
{
    ::operator delete(memory, largeAlignment(bytes, hugePages));
}

// The padding before a LargeArray, so that it starts on a cache line.
constexpr std::size_t blockPadding = 64;

void *allocateBlocks(std::size_t bytes)
{
    void *const memory = std::malloc(bytes + blockPadding);
    if (!memory)
        throw std::bad_alloc();
    if (bytes >= hugePageSize) {
        // The huge pages wholly within the array.
        auto *const start = static_cast<char *>(alignedBlocks(memory));
        const std::size_t before =
                (hugePageSize - reinterpret_cast<std::uintptr_t>(start) % hugePageSize) % hugePageSize;
        if (bytes > before)
            System::adviseHugePages(start + before, (bytes - before) & ~(hugePageSize - 1));
    }
    return memory;
}

void *alignedBlocks(void *memory)
{
    auto *const start = static_cast<char *>(memory);
    return start + (blockPadding - reinterpret_cast<std::uintptr_t>(start) % blockPadding);
}

void freeBlocks(void *memory)
{
    std::free(memory);
}

void releaseBlocks(void *memory, std::size_t bytes)
{
    System::releaseMemory(memory, bytes);
}
