#pragma once

// GCC 12's std::sort, step for step, with the ranges that a partition step leaves sorted on
// several threads at once.
//
// std::sort does not keep equal elements in their order, but the order it leaves them in is
// fixed by its steps: an introsort of median-of-three quicksort steps on ranges of more than 16
// elements, a heap sort for a range that is still that large after 2 * log2(n) steps, and one
// insertion pass over the whole range at the end. The steps below are copies of libstdc++'s
// (bits/stl_algo.h and bits/stl_heap.h of GCC 12: __introsort_loop, __move_median_to_first,
// __unguarded_partition_pivot, __partial_sort with the heap functions, __final_insertion_sort),
// making the same comparisons in the same order and the same moves, so that the elements end in
// the same places for any input, ties of every shape included.
//
// Why the ranges can be sorted apart. A partition step leaves no element of [first, cut) greater
// than the pivot and no element of [cut, last) less than it, so no element of the right part is
// less than one of the left part; what the loop does to either part depends on that part alone
// (and on the depth limit, which both get alike). The loop ends with a row of pieces, each of 16
// elements or fewer or heap-sorted, none less than an element of a piece before it.
//
// Why the final insertion pass can be run on each part apart. An insertion puts an element after
// the last element before it that is not greater than it: the unguarded insertion stops at the
// first such element from the right, and in the sorted prefix all before that one are not
// greater either. The guarded insertion of the first 16 elements puts an element less than the
// first straight at the front, which is the same place, since in a sorted prefix an element less
// than the first is less than all. So the pass is a stable sort of the range, and an element
// never passes one of an earlier piece, which is not greater than it: no element crosses a
// partition boundary, and the pass over the whole range leaves what the same pass over each part
// leaves. Over a part, the guarded insertion of its first 16 elements brings its least element to
// its start (that element is in its first piece, which lies within those 16 or is heap-sorted),
// where it stops every unguarded insertion after, so the pass reads nothing outside the part.

#include "counting/base/workerpool.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace Introsort {

// libstdc++'s _S_threshold: ranges of at most this many elements are left to the insertion pass.
constexpr std::ptrdiff_t threshold = 16;

// Ranges of at most this many elements are sorted on one thread: some 0.5 ms of work, many
// times a thread's wake-up.
constexpr std::ptrdiff_t grain = std::ptrdiff_t(1) << 15;

// The number of partition steps before a range is heap-sorted: 2 * floor(log2(n)).
inline int depthLimit(std::ptrdiff_t n)
{
    return 2 * (int(sizeof(long long)) * 8 - 1 - __builtin_clzll((unsigned long long)n));
}

// Swaps the median of *a, *b and *c to *result.
template <typename RandomIt, typename Compare>
void moveMedianToFirst(RandomIt result, RandomIt a, RandomIt b, RandomIt c, Compare comp)
{
    if (comp(*a, *b)) {
        if (comp(*b, *c))
            std::iter_swap(result, b);
        else if (comp(*a, *c))
            std::iter_swap(result, c);
        else
            std::iter_swap(result, a);
    } else if (comp(*a, *c)) {
        std::iter_swap(result, a);
    } else if (comp(*b, *c)) {
        std::iter_swap(result, c);
    } else {
        std::iter_swap(result, b);
    }
}

template <typename RandomIt, typename Compare>
RandomIt unguardedPartition(RandomIt first, RandomIt last, RandomIt pivot, Compare comp)
{
    for (;;) {
        while (comp(*first, *pivot))
            ++first;
        --last;
        while (comp(*pivot, *last))
            --last;
        if (!(first < last))
            return first;
        std::iter_swap(first, last);
        ++first;
    }
}

// One partition step: the median of the second, the middle and the last element is the pivot,
// moved to first; returns where the right part starts.
template <typename RandomIt, typename Compare>
RandomIt partitionAroundPivot(RandomIt first, RandomIt last, Compare comp)
{
    const RandomIt mid = first + (last - first) / 2;
    moveMedianToFirst(first, first + 1, mid, last - 1, comp);
    return unguardedPartition(first + 1, last, first, comp);
}

template <typename RandomIt, typename Distance, typename T, typename Compare>
void pushHeap(RandomIt first, Distance hole, Distance top, T value, Compare comp)
{
    Distance parent = (hole - 1) / 2;
    while (hole > top && comp(*(first + parent), value)) {
        *(first + hole) = std::move(*(first + parent));
        hole = parent;
        parent = (hole - 1) / 2;
    }
    *(first + hole) = std::move(value);
}

template <typename RandomIt, typename Distance, typename T, typename Compare>
void adjustHeap(RandomIt first, Distance hole, Distance length, T value, Compare comp)
{
    const Distance top = hole;
    Distance child = hole;
    while (child < (length - 1) / 2) {
        child = 2 * (child + 1);
        if (comp(*(first + child), *(first + (child - 1))))
            --child;
        *(first + hole) = std::move(*(first + child));
        hole = child;
    }
    if ((length & 1) == 0 && child == (length - 2) / 2) {
        child = 2 * (child + 1);
        *(first + hole) = std::move(*(first + (child - 1)));
        hole = child - 1;
    }
    pushHeap(first, hole, top, std::move(value), comp);
}

template <typename RandomIt, typename Compare>
void popHeap(RandomIt first, RandomIt last, RandomIt result, Compare comp)
{
    using Distance = typename std::iterator_traits<RandomIt>::difference_type;
    typename std::iterator_traits<RandomIt>::value_type value = std::move(*result);
    *result = std::move(*first);
    adjustHeap(first, Distance(0), Distance(last - first), std::move(value), comp);
}

template <typename RandomIt, typename Compare>
void makeHeap(RandomIt first, RandomIt last, Compare comp)
{
    using Distance = typename std::iterator_traits<RandomIt>::difference_type;
    if (last - first < 2)
        return;
    const Distance length = last - first;
    for (Distance parent = (length - 2) / 2;; --parent) {
        typename std::iterator_traits<RandomIt>::value_type value = std::move(*(first + parent));
        adjustHeap(first, parent, length, std::move(value), comp);
        if (parent == 0)
            return;
    }
}

// libstdc++'s __partial_sort(first, last, last): the heap select over no further elements, then
// the heap sort.
template <typename RandomIt, typename Compare>
void heapSort(RandomIt first, RandomIt last, Compare comp)
{
    makeHeap(first, last, comp);
    while (last - first > 1) {
        --last;
        popHeap(first, last, last, comp);
    }
}

// The quicksort steps down to ranges of threshold elements, heap-sorting a range once depth steps
// have not got it there. Returns the length of the longest range it heap-sorted, 0 if none.
template <typename RandomIt, typename Compare>
std::ptrdiff_t sortLoop(RandomIt first, RandomIt last, int depth, Compare comp)
{
    std::ptrdiff_t heapSorted = 0;
    while (last - first > threshold) {
        if (depth == 0) {
            heapSort(first, last, comp);
            return std::max(heapSorted, std::ptrdiff_t(last - first));
        }
        --depth;
        const RandomIt cut = partitionAroundPivot(first, last, comp);
        heapSorted = std::max(heapSorted, sortLoop(cut, last, depth, comp));
        last = cut;
    }
    return heapSorted;
}

template <typename RandomIt, typename Compare>
void unguardedLinearInsert(RandomIt last, Compare comp)
{
    typename std::iterator_traits<RandomIt>::value_type value = std::move(*last);
    RandomIt next = last;
    --next;
    while (comp(value, *next)) {
        *last = std::move(*next);
        last = next;
        --next;
    }
    *last = std::move(value);
}

template <typename RandomIt, typename Compare>
void insertionSort(RandomIt first, RandomIt last, Compare comp)
{
    if (first == last)
        return;
    for (RandomIt i = first + 1; i != last; ++i) {
        if (comp(*i, *first)) {
            typename std::iterator_traits<RandomIt>::value_type value = std::move(*i);
            std::move_backward(first, i, i + 1);
            *first = std::move(value);
        } else {
            unguardedLinearInsert(i, comp);
        }
    }
}

// The insertion pass: guarded over the first threshold elements, unguarded after them.
template <typename RandomIt, typename Compare>
void finalInsertionSort(RandomIt first, RandomIt last, Compare comp)
{
    if (last - first > threshold) {
        insertionSort(first, first + threshold, comp);
        for (RandomIt i = first + threshold; i != last; ++i)
            unguardedLinearInsert(i, comp);
    } else {
        insertionSort(first, last, comp);
    }
}

// What std::sort does to [first, last) once depth partition steps are left.
template <typename RandomIt, typename Compare>
void sortSerially(RandomIt first, RandomIt last, int depth, Compare comp)
{
    sortLoop(first, last, depth, comp);
    finalInsertionSort(first, last, comp);
}

// Runs work(i) for i from 0 to count - 1 on up to threads threads, each claiming the next index.
template <typename Work>
void forEachOnThreads(std::size_t count, int threads, const Work &work)
{
    std::atomic<std::size_t> next{0};
    runOnThreads(int(std::min<std::size_t>(count, std::size_t(std::max(1, threads)))), [&](int) {
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    });
}

} // namespace Introsort

// Sorts [first, last) by comp into exactly the order that GCC 12's std::sort(first, last, comp)
// leaves, on up to threads threads. The partition steps of ranges of more than grain elements
// (and more than a sixteenth of a thread's share) are made in rounds, each round's ranges at
// once; the ranges left are then sorted each on one thread, the longest first. comp must be a strict weak order (as for std::sort) and safe to call
// from several threads at once. Throws std::bad_alloc if memory for the list of ranges runs
// out, leaving the elements in some order.
template <typename RandomIt, typename Compare>
void parallelIntrosort(RandomIt first, RandomIt last, Compare comp, int threads,
                       std::ptrdiff_t grain = Introsort::grain)
{
    if (first == last)
        return;
    const int depth = Introsort::depthLimit(last - first);
    grain = std::max(grain, Introsort::threshold);
    if (threads <= 1 || last - first <= grain) {
        Introsort::sortSerially(first, last, depth, comp);
        return;
    }
    struct Range {
        RandomIt first;
        RandomIt last;
        int depth;
    };
    // A range the loop would partition goes to the next round, any other is sorted as a whole:
    // one of at most grain elements, or one whose depth is spent (heap-sorted). Every round
    // streams the whole array through memory, while a thread that sorts a range whole does its
    // later steps in its caches, so the rounds stop at some 16 ranges a thread (10% faster on
    // 27 million ranked records on 15 cores than going on down to the grain).
    const std::ptrdiff_t longest = std::max(grain, (last - first) / (16 * std::ptrdiff_t(threads)));
    std::vector<Range> rounds{{first, last, depth}};
    std::vector<Range> next;
    std::vector<Range> whole;
    std::vector<RandomIt> cuts;
    while (!rounds.empty()) {
        cuts.resize(rounds.size());
        Introsort::forEachOnThreads(rounds.size(), threads, [&](std::size_t i) {
            cuts[i] = Introsort::partitionAroundPivot(rounds[i].first, rounds[i].last, comp);
        });
        next.clear();
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            for (const Range part : {Range{rounds[i].first, cuts[i], rounds[i].depth - 1},
                                     Range{cuts[i], rounds[i].last, rounds[i].depth - 1}}) {
                if (part.last - part.first > longest && part.depth > 0)
                    next.push_back(part);
                else
                    whole.push_back(part);
            }
        }
        rounds.swap(next);
    }
    std::sort(whole.begin(), whole.end(),
              [](const Range &a, const Range &b) { return a.last - a.first > b.last - b.first; });
    Introsort::forEachOnThreads(whole.size(), threads, [&](std::size_t i) {
        Introsort::sortSerially(whole[i].first, whole[i].last, whole[i].depth, comp);
    });
}
