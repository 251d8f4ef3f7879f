// Growing the hash table, and keeping longer words.

#include "counting/tally/wordtable.h"

#include <algorithm>
#include <utility>

const char *LongWords::keep(const char *bytes, qsizetype length)
{
    const qsizetype needed = length + wordPadding;
    if (needed > left) {
        // A word longer than a block has one of its own; the block being filled goes on.
        const qsizetype size = qMax(needed, blockSize);
        blocks.emplace_back(new char[std::size_t(size)]);
        char *const block = blocks.back().get();
        if (size > blockSize) {
            std::memcpy(block, bytes, std::size_t(length));
            std::memset(block + length, 0, std::size_t(wordPadding));
            return block;
        }
        free = block;
        left = size;
    }
    char *const stored = free;
    std::memcpy(stored, bytes, std::size_t(length));
    std::memset(stored + length, 0, std::size_t(wordPadding));
    free += needed;
    left -= needed;
    return stored;
}

namespace {

// Even an empty table has entries, so that a lookup need not ask first whether it has any.
constexpr int leastBits = 4;

} // namespace

WordTable::WordTable(HomeBits home) : table(std::size_t(1) << leastBits), tableBits(leastBits), homeBits(home)
{
    table.zeroAll();
    homeShift = homeBits == HomeBits::High ? 32 - tableBits : 0;
}

WordEntry &WordTable::insertAt(WordEntry *free, const WordEntry &entry)
{
    if (!hasRoom(table.size, words + 1)) {
        grow();
        free = search(entry.tag, [](const WordEntry &) { return false; });
    }
    ++words;
    return *free = entry;
}

// Twice as many entries, each put where a search for it from its home now ends: in the order
// they lie, which is nearly that of their homes, so that the new table is zeroed from its start
// on as the entries reach it, and the old one given back from its start on.
void WordTable::grow()
{
    if (tableBits == indexBits)
        throw std::bad_alloc();
    LargeArray<WordEntry> old(std::size_t(1) << (tableBits + 1));
    std::swap(old, table);
    ++tableBits;
    homeShift = homeBits == HomeBits::High ? 32 - tableBits : 0;
    const std::size_t mask = table.size - 1;
    WordEntry *const entries = table.data;
    // Given back a block at a time, in tables large enough for it to matter: each release makes
    // every thread of the process drop what its processor remembers of the pages.
    constexpr std::size_t step = LargeArray<WordEntry>::blockSize;
    const bool releasing = old.size >= 16 * step;
    for (std::size_t i = 0; i < old.size; ++i) {
        const WordEntry &entry = old.data[i];
        if (!entry.isFree()) {
            std::size_t at = std::size_t((quint64(entry.tag) >> homeShift) & mask);
            for (table.zeroFor(at); !entries[at].isFree(); table.zeroFor(at))
                at = (at + 1) & mask;
            entries[at] = entry;
        }
        if (releasing && (i + 1) % step == 0)
            old.releaseFirst(i + 1);
    }
    table.zeroAll();
}

void WordTable::clear()
{
    std::fill_n(table.data, table.size, WordEntry());
    words = 0;
}
