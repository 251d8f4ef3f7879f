#pragma once

// Memory for the large arrays of a count: the hash tables and the record blocks, which are read
// at random places, and the sort arrays, which are walked in order.
//
// With hugePages, an array of 2 MiB or more is aligned to a huge page and asked of the system in
// huge pages: a lookup that misses the processor's cache of page addresses costs about as much as
// one that misses its data caches, and with small pages most lookups of rare words miss both.
// Arrays that are walked in order gain nothing from that, since their lookups of page addresses
// seldom miss, and were slower in huge pages: the listing of the bench's 256 MiB text corpus on 15
// cores took 118 ms in the median run with its sort arrays in huge pages, 62 ms in small ones
// (2026). So they are in small pages. Smaller arrays are aligned to a cache line.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Throws std::bad_alloc when memory runs out.
void *allocateLarge(std::size_t bytes, bool hugePages);
void freeLarge(void *memory, std::size_t bytes, bool hugePages);

// For arrays that are filled whole when they are made: hash tables, in huge pages, since they
// take all of their pages anyway and are read at random places; sort arrays, walked in order, in
// small ones (HugePages false).
template <typename T, bool HugePages = true>
struct LargeAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = LargeAllocator<U, HugePages>;
    };
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U, HugePages> &)
    {
    }
    T *allocate(std::size_t n) { return static_cast<T *>(allocateLarge(n * sizeof(T), HugePages)); }
    void deallocate(T *memory, std::size_t n) { freeLarge(memory, n * sizeof(T), HugePages); }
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
template <typename T>
using SortVector = std::vector<T, LargeAllocator<T, false>>;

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
