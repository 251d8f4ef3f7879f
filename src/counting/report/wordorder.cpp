#include "counting/report/wordorder.h"

#include "counting/report/wordkeys.h"

#include "counting/base/memory.h"
#include "counting/base/workerpool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

// The sort is a multikey quicksort (Bentley and Sedgewick, "Fast algorithms for sorting and
// searching strings", 1997) that partitions on keys of the next sixteen bytes kept beside the
// words, as the caching string sorts of Kärkkäinen and Rantala do ("Engineering radix sort for
// strings", 2008). A range is partitioned three ways around a key; those less and greater than it
// are partitioned again at the same depth, those equal to it at the next sixteen bytes, whose
// keys are then read afresh. So a byte that words share is read a few times for each of them,
// however long the prefix they share, where a comparison sort compares it again at every level. When a whole range has one key, the bytes that all of its words share beyond it are
// found in one pass along each word and skipped.
//
// Bounds: the two smaller of the three parts are sorted by recursion and the largest by going
// round the loop again, so the stack grows by one frame each time a range halves. A range that
// is partitioned at one depth more than twice log2 of its size times has met keys that split it
// badly, and is sorted by std::sort from that depth instead. Small ranges are sorted by
// insertion.

namespace {

using namespace WordKeys;

// Ranges up to this size are sorted by insertion.
constexpr std::size_t insertionLimit = 16;
// Ranges from this size on are partitioned on several threads too.
constexpr std::size_t parallelPartitionLimit = std::size_t(1) << 16;
// Rounds of partitions for several threads at most; then the ranges are sorted as they are, so
// that words which split off a few at a time, one more at every depth, cost no round for each.
constexpr int maxRounds = 48;
// How far ahead the loops over words fetch their bytes.
constexpr std::size_t fetchAhead = 16;

// The words and their keys; keys[i] is always the key of words[i] at the depth that the range
// holding it is sorted at, and every word of such a range agrees with the others in the bytes
// before that depth.
class Sorter {
public:
    Sorter(WordRef *sorted, Key *sortedKeys) : words(sorted), keys(sortedKeys) { }

    // Reads the keys of [begin, end) at depth; if they are all one, skips the bytes that all of
    // its words share after them, raising depth.
    void readKeys(std::size_t begin, std::size_t end, std::size_t &depth, int threads);
    void sort(std::size_t begin, std::size_t end, std::size_t depth, int budget, int threads);

private:
    struct Range {
        std::size_t begin, end, depth;
        int budget;
        std::size_t size() const { return end - begin; }
    };

    bool refreshKeys(std::size_t begin, std::size_t end, std::size_t depth, int threads);
    std::size_t sharedBytes(std::size_t begin, std::size_t end, std::size_t from, int threads) const;
    Key pivotKey(std::size_t begin, std::size_t end) const;
    void partition(const Range &range, Range parts[3], int threads);
    template <typename Belongs>
    std::size_t splitOnThreads(std::size_t begin, std::size_t end, const Belongs &belongs, int threads);
    template <typename Belongs>
    std::size_t splitWithoutBranches(std::size_t begin, std::size_t end, const Belongs &belongs);
    struct Run {
        std::size_t begin, end;
    };
    void exchange(const std::vector<Run> &from, const std::vector<Run> &to, std::size_t count, int threads);
    std::size_t putEndingWordsFirst(std::size_t begin, std::size_t end, std::size_t depth);
    void sortOnOneThread(Range range);
    void insertionSort(std::size_t begin, std::size_t end, std::size_t depth);
    void fallbackSort(const Range &range);
    void swap(std::size_t i, std::size_t j)
    {
        std::swap(words[i], words[j]);
        std::swap(keys[i], keys[j]);
    }

    WordRef *const words;
    Key *const keys;
};

// Reads the keys of [begin, end) at depth; true if they are all one.
bool Sorter::refreshKeys(std::size_t begin, std::size_t end, std::size_t depth, int threads)
{
    const Key first = keyAt(words[begin], depth);
    // int, not bool: the chunks' results are written side by side from several threads.
    return overChunks<int>(
                   begin, end, threads,
                   [&](std::size_t from, std::size_t to) {
                       quint64 differ = 0;
                       for (std::size_t i = from; i < to; ++i) {
                           if (i + fetchAhead < to)
                               prefetchBytes(words[i + fetchAhead], depth);
                           keys[i] = keyAt(words[i], depth);
                           differ |= (keys[i].high ^ first.high) | (keys[i].low ^ first.low);
                       }
                       return int(differ == 0);
                   },
                   [](int a, int b) { return a & b; })
            != 0;
}

// How many bytes after from all words of [begin, end) share; all are as long as from.
std::size_t Sorter::sharedBytes(std::size_t begin, std::size_t end, std::size_t from, int threads) const
{
    const char *const first = words[begin].bytes + from;
    const std::size_t firstLength = words[begin].length - from;
    return overChunks<std::size_t>(
            begin, end, threads,
            [&](std::size_t lo, std::size_t hi) {
                std::size_t common = firstLength;
                for (std::size_t i = lo; i < hi && common > 0; ++i) {
                    const std::size_t length = std::min<std::size_t>(common, words[i].length - from);
                    common = std::size_t(std::mismatch(first, first + length, words[i].bytes + from).first - first);
                }
                return common;
            },
            [](std::size_t a, std::size_t b) { return std::min(a, b); });
}

void Sorter::readKeys(std::size_t begin, std::size_t end, std::size_t &depth, int threads)
{
    if (!refreshKeys(begin, end, depth, threads) || end - begin < 2 || keys[begin].mayEnd())
        return;
    depth += keyBytes + sharedBytes(begin, end, depth + keyBytes, threads);
    refreshKeys(begin, end, depth, threads);
}

// The median of three keys, or of three medians of three for larger ranges.
Key Sorter::pivotKey(std::size_t begin, std::size_t end) const
{
    const std::size_t size = end - begin;
    if (size < 128)
        return median(keys[begin], keys[begin + size / 2], keys[end - 1]);
    const std::size_t step = size / 8;
    const Key *k = keys + begin;
    return median(median(k[0], k[step], k[2 * step]), median(k[3 * step], k[4 * step], k[5 * step]),
                  median(k[6 * step], k[7 * step], keys[end - 1]));
}

// Partitions range into the words whose keys are less than, equal to and greater than a pivot
// key, and makes the middle part ready to be sorted at its next depth: the words that end within
// its key first, shortest first (each begins the others), then the rest with their next keys.
// Two splits, with no branch that the keys decide (Lomuto's partition): the words less than the
// pivot to the front, then of the rest those equal to it; a large range is split on threads,
// which leaves the words of each part in another order.
void Sorter::partition(const Range &range, Range parts[3], int threads)
{
    const Key pivot = pivotKey(range.begin, range.end);
    const bool onThreads = threads > 1 && range.size() >= parallelPartitionLimit;
    const auto split = [&](std::size_t begin, std::size_t end, const auto &belongs) {
        return onThreads ? splitOnThreads(begin, end, belongs, threads) : splitWithoutBranches(begin, end, belongs);
    };
    const std::size_t less = split(range.begin, range.end, [&](const Key &key) { return isLess(key, pivot); });
    const std::size_t greater = split(less, range.end, [&](const Key &key) { return isSame(key, pivot); });
    parts[0] = {range.begin, less, range.depth, range.budget};
    parts[2] = {greater, range.end, range.depth, range.budget};
    Range &equal = parts[1];
    equal = {less, greater, range.depth, 0};
    if (pivot.mayEnd())
        equal.begin = putEndingWordsFirst(equal.begin, equal.end, equal.depth);
    if (equal.size() < 2) {
        equal.begin = equal.end;
        return;
    }
    equal.depth += keyBytes;
    readKeys(equal.begin, equal.end, equal.depth, threads);
    equal.budget = budgetFor(equal.size());
}

// Puts the words of [begin, end) whose keys belong(key) first, in their order; returns where the
// others begin. Every word is swapped, with itself until the first of the others.
template <typename Belongs>
std::size_t Sorter::splitWithoutBranches(std::size_t begin, std::size_t end, const Belongs &belongs)
{
    std::size_t others = begin;
    for (std::size_t i = begin; i < end; ++i) {
        const bool belonging = belongs(keys[i]);
        swap(others, i);
        others += std::size_t(belonging);
    }
    return others;
}

// Puts the words of [begin, end) whose keys belong(key) before the others, in no particular
// order, on up to threads threads; returns where the others begin. Each thread splits a chunk
// of its own in place. Then as many of the others lie before the split of the whole range as
// words that belong lie after it, and the threads swap them in pairs.
template <typename Belongs>
std::size_t Sorter::splitOnThreads(std::size_t begin, std::size_t end, const Belongs &belongs, int threads)
{
    const std::size_t size = end - begin;
    const std::size_t chunks = chunksFor(size, threads);
    const auto bound = [&](std::size_t chunk) { return begin + size * chunk / chunks; };
    std::vector<std::size_t> splits(chunks);
    runOnThreads(int(chunks), [&](int chunk) {
        splits[std::size_t(chunk)] =
                splitWithoutBranches(bound(std::size_t(chunk)), bound(std::size_t(chunk) + 1), belongs);
    });
    std::size_t whole = begin;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk)
        whole += splits[chunk] - bound(chunk);
    // The runs of positions, in order, of the others before the split and of the words that
    // belong after it.
    std::vector<Run> others;
    std::vector<Run> belonging;
    std::size_t pairs = 0;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const Run before{splits[chunk], std::min(bound(chunk + 1), whole)};
        if (before.begin < before.end) {
            others.push_back(before);
            pairs += before.end - before.begin;
        }
        const Run after{std::max(bound(chunk), whole), splits[chunk]};
        if (after.begin < after.end)
            belonging.push_back(after);
    }
    exchange(others, belonging, pairs, int(chunks));
    return whole;
}

// Swaps the i-th word of the runs from with the i-th of the runs to, for the count words that
// each holds, on up to threads threads, each a share of the pairs.
void Sorter::exchange(const std::vector<Run> &from, const std::vector<Run> &to, std::size_t count, int threads)
{
    if (count == 0)
        return;
    // The position of the i-th word of runs, and the run it lies in.
    const auto locate = [](const std::vector<Run> &runs, std::size_t i, std::size_t &run) {
        for (run = 0; i >= runs[run].end - runs[run].begin; ++run)
            i -= runs[run].end - runs[run].begin;
        return runs[run].begin + i;
    };
    const std::size_t shares = chunksFor(count, threads);
    runOnThreads(int(shares), [&](int share) {
        const std::size_t first = count * std::size_t(share) / shares;
        const std::size_t last = count * std::size_t(share + 1) / shares;
        std::size_t fromRun = 0;
        std::size_t toRun = 0;
        std::size_t a = locate(from, first, fromRun);
        std::size_t b = locate(to, first, toRun);
        for (std::size_t i = first; i < last; ++i) {
            if (a == from[fromRun].end)
                a = from[++fromRun].begin;
            if (b == to[toRun].end)
                b = to[++toRun].begin;
            swap(a++, b++);
        }
    });
}

// Of the words [begin, end), which share their key at depth, puts those that end within it
// first, shortest first (each begins the others); returns where the rest begin.
std::size_t Sorter::putEndingWordsFirst(std::size_t begin, std::size_t end, std::size_t depth)
{
    std::size_t rest = begin;
    for (std::size_t j = begin; j < end; ++j) {
        if (words[j].length < depth + keyBytes)
            swap(rest++, j);
    }
    // At most sixteen words, unless some are equal.
    for (std::size_t j = begin + 1; j < rest; ++j) {
        for (std::size_t k = j; k > begin && words[k].length < words[k - 1].length; --k)
            swap(k, k - 1);
    }
    return rest;
}

void Sorter::insertionSort(std::size_t begin, std::size_t end, std::size_t depth)
{
    for (std::size_t i = begin + 1; i < end; ++i) {
        const WordRef word = words[i];
        const Key key = keys[i];
        std::size_t j = i;
        for (; j > begin && (key != keys[j - 1] ? key < keys[j - 1] : lessFrom(word, words[j - 1], depth)); --j) {
            words[j] = words[j - 1];
            keys[j] = keys[j - 1];
        }
        words[j] = word;
        keys[j] = key;
    }
}

void Sorter::fallbackSort(const Range &range)
{
    const std::size_t depth = range.depth;
    std::sort(words + range.begin, words + range.end,
              [depth](const WordRef &a, const WordRef &b) { return lessFrom(a, b, depth); });
}

void Sorter::sortOnOneThread(Range range)
{
    for (;;) {
        if (range.size() <= insertionLimit) {
            insertionSort(range.begin, range.end, range.depth);
            return;
        }
        if (range.budget-- == 0) {
            fallbackSort(range);
            return;
        }
        Range parts[3];
        partition(range, parts, 1);
        std::sort(parts, parts + 3, [](const Range &a, const Range &b) { return a.size() < b.size(); });
        sortOnOneThread(parts[0]);
        sortOnOneThread(parts[1]);
        range = parts[2];
    }
}

// Sorts on up to threads threads. The ranges too large for one thread to sort while the others
// wait are partitioned a round at a time, each round all of them at once, with the threads
// shared out by their sizes: the first ranges are split on several threads each, those of later
// rounds on one each. Then the threads take the ranges left, the largest first, and each sorts
// its range alone, until none is left: however unevenly the pivots split, the threads end
// within a small range's time of one another, where a thread with a small share of a partition
// would wait for one with a large.
void Sorter::sort(std::size_t begin, std::size_t end, std::size_t depth, int budget, int threads)
{
    const Range whole{begin, end, depth, budget};
    if (threads <= 1 || whole.size() < parallelLimit) {
        sortOnOneThread(whole);
        return;
    }
    // Small enough beside the whole that the threads end together, large enough to be worth one.
    const std::size_t pieceLimit = std::max(parallelLimit, whole.size() / (4 * std::size_t(threads)));
    std::vector<Range> ranges{whole};
    for (int round = 0; round < maxRounds; ++round) {
        // A range whose budget is spent is sorted by std::sort, on one thread.
        const auto large = std::partition(ranges.begin(), ranges.end(), [&](const Range &range) {
            return range.size() <= pieceLimit || range.budget == 0;
        });
        if (large == ranges.end())
            break;
        const std::vector<Range> cut(large, ranges.end());
        ranges.erase(large, ranges.end());
        std::size_t cutWords = 0;
        for (const Range &range : cut)
            cutWords += range.size();
        std::vector<Range> parts(3 * cut.size());
        runOnThreads(int(cut.size()), [&](int i) {
            Range range = cut[std::size_t(i)];
            --range.budget;
            const double share = double(threads) * double(range.size()) / double(cutWords);
            partition(range, &parts[3 * std::size_t(i)], std::max(1, int(std::lround(share))));
        });
        for (const Range &part : parts) {
            if (part.size() > 1)
                ranges.push_back(part);
        }
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.size() > b.size(); });
    std::atomic<std::size_t> next{0};
    runOnThreads(int(std::min<std::size_t>(std::size_t(threads), ranges.size())), [&](int) {
        for (std::size_t i = next++; i < ranges.size(); i = next++)
            sortOnOneThread(ranges[i]);
    });
}

} // namespace

void sortWords(WordRef *words, std::size_t count, int threads, bool loneSurrogates)
{
    if (count < 2)
        return;
    if (loneSurrogates) {
        std::sort(words, words + count, [](const WordRef &a, const WordRef &b) {
            return lessByCodeUnits(a.bytes, a.length, b.bytes, b.length);
        });
        return;
    }
    LargeVector<Key> keys(count);
    Sorter sorter(words, keys.data());
    std::size_t depth = 0;
    sorter.readKeys(0, count, depth, threads);
    sorter.sort(0, count, depth, budgetFor(count), threads);
}
