#pragma once

// Memory for the large arrays of a count: the hash tables, the record blocks and the sort arrays,
// which are read at random places.
//
// With hugePages, an array of 2 MiB or more is aligned to a huge page and asked of the system in
// huge pages: a lookup that misses the processor's cache of page addresses costs about as much as
// one that misses its data caches, and with small pages most lookups of rare words miss both.
// Smaller arrays are aligned to a cache line.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Throws std::bad_alloc when memory runs out.
void *allocateLarge(std::size_t bytes, bool hugePages);
void freeLarge(void *memory, std::size_t bytes, bool hugePages);

// For arrays that are filled whole when they are made, such as hash tables and sort arrays:
// in huge pages, since they take all of their pages anyway, and each small page costs a fault.
template <typename T>
struct LargeAllocator {
    using value_type = T;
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
#else
    (void)address;
#endif
}
