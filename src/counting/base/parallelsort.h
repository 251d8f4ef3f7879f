#pragma once

// Sorting a large array on several threads of the pool.

#include "counting/base/workerpool.h"

#include <algorithm>
#include <cstddef>

// Arrays shorter than this are sorted on one thread: handing them to another costs more than it
// saves (the bench's distinct corpus, 2026).
constexpr std::ptrdiff_t parallelSortGrain = 1 << 13;

// Sorts [begin, end) by less on up to threads threads: partitioned around a pivot sampled from
// fifteen elements, each part on a thread of its own, down to one part per thread. The order of
// elements that less holds equal is not defined.
template <typename T, typename Less>
void parallelSort(T *begin, T *end, const Less &less, int threads)
{
    const std::ptrdiff_t size = end - begin;
    if (threads <= 1 || size < parallelSortGrain) {
        std::sort(begin, end, less);
        return;
    }
    T sample[15];
    for (int i = 0; i < 15; ++i)
        sample[i] = begin[size / 16 * (i + 1)];
    std::sort(sample, sample + 15, less);
    const T pivot = sample[7];
    T *middle = std::partition(begin, end, [&](const T &e) { return less(e, pivot); });
    if (middle == begin) // the pivot is the least: split off everything equal to it
        middle = std::partition(begin, end, [&](const T &e) { return !less(pivot, e); });
    runOnThreads(2, [&](int part) {
        if (part == 0)
            parallelSort(begin, middle, less, threads / 2);
        else
            parallelSort(middle, end, less, threads - threads / 2);
    });
}
