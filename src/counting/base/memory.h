#pragma once

// Memory for the large arrays of a count: the hash tables, which are read at random places, and
// the sort arrays, which are walked in order.
//
// With hugePages, an array of 2 MiB or more is aligned to a huge page and asked of the system in
// huge pages: a lookup that misses the processor's cache of page addresses costs about as much as
// one that misses its data caches, and with small pages most lookups of rare words miss both.
// The sort arrays gain from them too, though their walks seldom miss that cache: a small page
// costs a fault of its own when it is first written, and on a virtual machine each fault costs
// the more. Smaller arrays are aligned to a cache line.

#include <QtGlobal>

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Throws std::bad_alloc when memory runs out.
void *allocateLarge(std::size_t bytes, bool hugePages);
void freeLarge(void *memory, std::size_t bytes, bool hugePages);
// Memory for a LargeArray of bytes bytes, which starts at alignedBlocks(memory); throws
// std::bad_alloc when memory runs out.
void *allocateBlocks(std::size_t bytes);
void *alignedBlocks(void *memory);
void freeBlocks(void *memory);
void releaseBlocks(void *memory, std::size_t bytes);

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

// An array of elements of a type whose zero bytes are a value of it, aligned to a cache line and
// in huge pages where the system gives them, that is zeroed a block at a time, as it is first
// needed, and whose first elements can be given back once they are read for the last time: a hash
// table that grows moves its entries to a new one in the order they lie, and the two then take
// little more memory than the new one. (Pages first read and then written make every thread of
// the process drop what its processor remembers of them; pages zeroed first do not.)
template <typename T>
class LargeArray {
public:
    static constexpr std::size_t blockBytes = std::size_t(2) << 20;
    static constexpr std::size_t blockSize = blockBytes / sizeof(T);

    LargeArray() = default;
    // Of count elements, none of them zeroed yet. Throws std::bad_alloc when memory runs out.
    explicit LargeArray(std::size_t count)
        : memory(allocateBlocks(count * sizeof(T))), data(static_cast<T *>(alignedBlocks(memory))), size(count),
          zeroed((count + blockSize - 1) / blockSize, false)
    {
    }
    LargeArray(LargeArray &&other) noexcept { *this = std::move(other); }
    LargeArray &operator=(LargeArray &&other) noexcept
    {
        std::swap(memory, other.memory);
        std::swap(data, other.data);
        std::swap(size, other.size);
        std::swap(released, other.released);
        zeroed.swap(other.zeroed);
        return *this;
    }
    LargeArray(const LargeArray &) = delete;
    LargeArray &operator=(const LargeArray &) = delete;
    ~LargeArray() { freeBlocks(memory); }

    // Zeroes the block that holds element i, unless it is zeroed already.
    void zeroFor(std::size_t i)
    {
        const std::size_t block = i / blockSize;
        if (!zeroed[block]) {
            const std::size_t first = block * blockSize;
            std::memset(static_cast<void *>(data + first), 0, qMin(blockSize, size - first) * sizeof(T));
            zeroed[block] = true;
        }
    }
    void zeroAll()
    {
        for (std::size_t i = 0; i < size; i += blockSize)
            zeroFor(i);
    }
    // Gives back the memory of the first count elements, which are not read again.
    void releaseFirst(std::size_t count)
    {
        releaseBlocks(data + released, (count - released) * sizeof(T));
        released = count;
    }

private:
    void *memory = nullptr;

public:
    T *data = nullptr;
    std::size_t size = 0;

private:
    std::size_t released = 0;
    std::vector<bool> zeroed; // of each block
};

// Starts fetching the cache line at address, for loops that visit memory in no order.
inline void prefetch(const void *address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
    // GCC's analysis of what a function changes takes the fetch for no effect at all, and drops
    // every call of a function or lambda that only fetches, as if it did nothing (GCC 12: the
    // listing's fetches ahead were gone). An empty statement that the compiler must keep makes the
    // fetch one it keeps too.
    __asm__ volatile("" : : "r"(address));
#else
    (void)address;
#endif
}
