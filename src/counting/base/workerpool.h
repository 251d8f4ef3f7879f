#pragma once

// Running the steps of a count on several threads at once, on threads kept for the whole count.

#include <cstddef>
#include <functional>

// Runs work(i) for i from 0 to count - 1 at once, on the calling thread and threads kept for the
// purpose, as many as there are processors to run them; returns when all are done. If any ran
// out of memory, throws std::bad_alloc then, once every index has run or failed.
void runOnThreads(int count, const std::function<void(int)> &work);

// How many threads a step can run on at once: the calling thread and those the pool could start,
// which it starts now, so that a step that must not allocate later can run on all of them.
int poolThreads();

// Where share part of parts equal shares of size things begins: the one way work is split.
inline std::size_t shareStart(std::size_t size, int part, int parts)
{
    const auto p = std::size_t(part);
    const auto n = std::size_t(parts);
    return size / n * p + size % n * p / n;
}
