// Large arrays, in huge pages where the system gives them.

#include "counting/base/memory.h"

#include "platform/system.h"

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
