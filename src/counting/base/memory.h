#pragma once

// Memory for the large arrays of a count: the hash tables and the record blocks, which are read
// at random places, and the sort arrays, which are walked in order.
//
// With hugePages, an array of 2 MiB or more is aligned to a huge page and asked of the system in
// huge pages: a lookup that misses the processor's cache of page addresses costs about as much as
// one that misses its data caches, and with small pages most lookups of rare words miss both.
// The sort arrays gain from them too, though their walks seldom miss that cache: a small page
// costs a fault of its own when it is first written, and on a virtual machine each fault costs
// the more (2027: faulting in small pages ran at 2.8 GB/s, in huge pages that the process had
// freed before at 40 GB/s; a ranked count of the bench's distinct corpus on 15 cores took 0.180 s
// with its sort arrays in huge pages, 0.190 s in small ones, and 0.73 s on one core against
// 0.88 s). Smaller arrays are aligned to a cache line.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Throws std::bad_alloc when memory runs out.
void *allocateLarge(std::size_t bytes, bool hugePages);
void freeLarge(void *memory, std::size_t bytes, bool hugePages);

// For arrays that are filled whole when they are made: hash tables, which take all of their pages
// anyway and are read at random places, and the sort arrays; in huge pages.
template <typename T>
struct LargeAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = LargeAllocator<U>;
    };
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U> &)
    {
    }
    T *allocate(std::size_t n) { return static_cast<T *>(allocateLarge(n * sizeof(T), true)); }
    void deallocate(T *memory, std::size_t n) { freeLarge(memory, n * sizeof(T), true); }
    // Elements are default-initialised, not zeroed, where their type leaves that to its user: the
    // sort arrays are written whole by the threads that fill them, and zeroing them first took a
    // pass of its own, on one thread (a tenth of a listing of 256 MiB of distinct words).
    template <typename U>
    void construct(U *p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U *p, Arguments &&...arguments)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Arguments>(arguments)...);
    }
    friend bool operator==(const LargeAllocator &, const LargeAllocator &) { return true; }
    friend bool operator!=(const LargeAllocator &, const LargeAllocator &) { return false; }
};
template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// Starts fetching the cache line at address, for loops that visit memory in no order.
inline void prefetch(const void *address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
    // GCC's analysis of what a function changes takes the fetch for no effect at all, and drops
    // every call of a function or lambda that only fetches, as if it did nothing (GCC 12: the
    // listing's fetches ahead were gone, and the tally's of the code units of longer words). An
    // empty statement that the compiler must keep makes the fetch one it keeps too.
    __asm__ volatile("" : : "r"(address));
#else
    (void)address;
#endif
}
