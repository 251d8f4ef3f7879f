#pragma once

// The parts of the word sort: the keys it partitions on, the order of bytes it compares them in,
// and the chunks it cuts a range into for threads.

#include "counting/base/memory.h"
#include "counting/base/workerpool.h"
#include "counting/report/wordorder.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace WordKeys {

// The next sixteen bytes of a word as the order takes them (see orderByte), the first the most
// significant, zeros after its end. Sixteen, since most words of a text are told apart by them,
// so that most are sorted without their bytes being read again.
struct Key {
    quint64 high; // bytes 0 to 7
    quint64 low; // bytes 8 to 15
    friend bool operator==(const Key &a, const Key &b) { return a.high == b.high && a.low == b.low; }
    friend bool operator!=(const Key &a, const Key &b) { return !(a == b); }
    friend bool operator<(const Key &a, const Key &b) { return a.high != b.high ? a.high < b.high : a.low < b.low; }
    // Whether a word with this key may end within it: none does if its last byte is not zero.
    bool mayEnd() const { return (low & 0xff) == 0; }
};
constexpr std::size_t keyBytes = 16;

// The same order and equality with no branch, for the loops that partition words by a pivot:
// there, whether a word's key is less than the pivot's is as good as random.
inline bool isLess(const Key &a, const Key &b)
{
    return (a.high < b.high) | ((a.high == b.high) & (a.low < b.low));
}
inline bool isSame(const Key &a, const Key &b)
{
    return (a.high == b.high) & (a.low == b.low);
}

// A byte as the order takes it: the lead bytes of U+E000 to U+FFFF after those of the characters
// beyond U+FFFF.
constexpr uchar orderByte(uchar byte)
{
    return (byte & 0xfe) == 0xee ? uchar(byte + 7) : byte;
}

// Eight bytes from bytes on, the first the most significant, as orderByte takes each.
inline quint64 eightBytes(const uchar *bytes)
{
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | bytes[i];
    // The bytes that are 0xee or 0xef, found all at once: x has those bytes 0 or 1, y them 0.
    const quint64 x = v ^ 0xeeeeeeeeeeeeeeeeu;
    const quint64 y = x & 0xfefefefefefefefeu;
    const quint64 zero = ~(((y & 0x7f7f7f7f7f7f7f7fu) + 0x7f7f7f7f7f7f7f7fu) | y) & 0x8080808080808080u;
    return v + (zero >> 7) * 7;
}

// The key of word at depth. A word's key is greater than another's only if the word is greater.
inline Key keyAt(const WordRef &word, std::size_t depth)
{
    const auto *bytes = reinterpret_cast<const uchar *>(word.bytes);
    if (word.length >= depth + keyBytes)
        return {eightBytes(bytes + depth), eightBytes(bytes + depth + 8)};
    uchar tail[keyBytes] = {};
    if (word.length > depth)
        std::copy(bytes + depth, bytes + word.length, tail);
    return {eightBytes(tail), eightBytes(tail + 8)};
}

inline void prefetchBytes(const WordRef &word, std::size_t depth)
{
    if (depth < word.length)
        prefetch(word.bytes + depth);
}

// True if a comes before b, of two words that agree in their first depth bytes.
inline bool lessFrom(const WordRef &a, const WordRef &b, std::size_t depth)
{
    const std::size_t length = std::min(a.length, b.length);
    const auto *p = reinterpret_cast<const uchar *>(a.bytes);
    const auto *q = reinterpret_cast<const uchar *>(b.bytes);
    const auto differ = std::mismatch(p + depth, p + length, q + depth);
    if (differ.first == p + length)
        return a.length < b.length;
    return orderByte(*differ.first) < orderByte(*differ.second);
}

inline const Key &median(const Key &a, const Key &b, const Key &c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// How often a range may be partitioned at one depth before std::sort takes over.
inline int budgetFor(std::size_t size)
{
    int budget = 0;
    for (; size > 1; size >>= 1)
        budget += 2;
    return budget;
}

// Ranges from this size on are cut for several threads, and their keys read on several.
constexpr std::size_t parallelLimit = std::size_t(1) << 15;

// How many chunks size words are cut into for up to threads threads: none smaller than
// parallelLimit / 2, and at least one.
inline std::size_t chunksFor(std::size_t size, int threads)
{
    return std::min(std::size_t(std::max(1, threads)), std::max<std::size_t>(1, size / (parallelLimit / 2)));
}

// Splits [begin, end) into about equal chunks, one for each of up to threads threads and none
// smaller than parallelLimit / 2, runs work(from, to) on each and combines what they return.
template <typename Result, typename Work, typename Combine>
Result overChunks(std::size_t begin, std::size_t end, int threads, const Work &work, const Combine &combine)
{
    const std::size_t size = end - begin;
    const std::size_t chunks = chunksFor(size, threads);
    if (chunks == 1)
        return work(begin, end);
    std::vector<Result> results(chunks);
    runOnThreads(int(chunks), [&](int chunk) {
        const auto bound = [&](std::size_t c) { return begin + size * c / chunks; };
        results[std::size_t(chunk)] = work(bound(std::size_t(chunk)), bound(std::size_t(chunk) + 1));
    });
    Result result = results[0];
    for (std::size_t chunk = 1; chunk < chunks; ++chunk)
        result = combine(result, results[chunk]);
    return result;
}

} // namespace WordKeys
