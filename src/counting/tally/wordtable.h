#pragma once

// The hash table of a tally: open addressing with linear probing over entries of 32 bytes, two to
// a cache line, each a distinct word with its count. A short word's bytes are its key, kept in its
// entry, so that finding a word seen before reads one cache line; a longer word's entry holds its
// first eight bytes and the address of all of them, which lie in blocks that never move.
//
// An entry's home, where its search starts, comes from its tag (the high half of its hash) alone,
// so that growing the table reads no word. A tally's table takes the home from the tag's high
// bits, so that the entries of one part of the hash space lie together (a shared tally's parts
// are cut so); a part's own table takes it from the low bits, since its words share their high
// bits. Tables are kept at most 70% full and double when they are; the old table's memory is given
// back as its entries move, so that the two take little more than the new one.

#include "counting/base/memory.h"
#include "counting/tally/wordhash.h"

#include <QtGlobal>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

struct alignas(32) WordEntry {
    WordKey key; // a short word's bytes; a longer word's first eight, then their address
    quint32 length = 0; // in bytes; 0 for a free entry
    quint32 tag = 0;
    qint64 occurrences = 0;

    bool isFree() const { return length == 0; }
    const char *bytes() const
    {
        if (length <= shortWordLength)
            return reinterpret_cast<const char *>(&key);
        const char *stored;
        std::memcpy(&stored, &key.second, sizeof stored);
        return stored;
    }
};
static_assert(sizeof(WordEntry) == 32, "two entries to a cache line");
static_assert(sizeof(const char *) <= sizeof(quint64), "an entry holds a longer word's address");

// The bytes of longer words, in blocks that never move, each word followed by wordPadding zeros
// so that it can be keyed and hashed where it lies.
class LongWords {
public:
    // Keeps a copy of the length bytes at bytes and returns where it is.
    const char *keep(const char *bytes, qsizetype length);

private:
    static constexpr qsizetype blockSize = qsizetype(1) << 20;
    std::vector<std::unique_ptr<char[]>> blocks;
    char *free = nullptr;
    qsizetype left = 0;
};

enum class HomeBits { High, Low };

class WordTable {
public:
    // A table holds at most 2^indexBits entries, so that a record of it takes that many bits.
    static constexpr int indexBits = 28;

    explicit WordTable(HomeBits home = HomeBits::High);

    std::size_t used() const { return words; }

    // Where the searches start, as a value that a loop which also writes memory can keep in
    // registers, until the table grows.
    struct Homes {
        WordEntry *entries;
        int shift;
        std::size_t mask;
        // The entry where the search for a tag starts, to fetch before the word is looked for.
        const WordEntry *of(quint32 tag) const { return entries + ((quint64(tag) >> shift) & mask); }
        // Where the one probe sequence of every lookup ends: at the first entry from tag's home
        // on for which same(entry) is true, or else at the free entry where the word would go.
        template <typename Same>
        WordEntry *search(quint32 tag, Same &&same) const
        {
            std::size_t i = std::size_t((quint64(tag) >> shift) & mask);
            while (!entries[i].isFree() && !same(entries[i]))
                i = (i + 1) & mask;
            return entries + i;
        }
    };
    Homes homes() const { return {table.data, homeShift, table.size - 1}; }
    const WordEntry *home(quint32 tag) const { return homes().of(tag); }
    template <typename Same>
    WordEntry *search(quint32 tag, Same &&same) const
    {
        return homes().search(tag, same);
    }

    // Puts entry at free, where a search for it ended, unless the table must grow first; returns
    // where it went.
    WordEntry &insertAt(WordEntry *free, const WordEntry &entry);

    // Frees every entry, keeping the room.
    void clear();

    // The table in blocks, for walking it in shares, and their entries, free ones among them.
    static constexpr int blockBits = 16;
    int blockCount() const { return int(qMax<std::size_t>(1, table.size >> blockBits)); }
    const WordEntry *entries(int block) const { return table.data + (std::size_t(block) << blockBits); }
    WordEntry *entries(int block) { return table.data + (std::size_t(block) << blockBits); }
    std::size_t size(int block) const
    {
        return qMin(table.size - (std::size_t(block) << blockBits), std::size_t(1) << blockBits);
    }
    // The number of a block's entry, which names it as long as the table does not grow.
    static quint32 record(int block, std::size_t index) { return quint32(block) << blockBits | quint32(index); }
    // The entry of a record.
    const WordEntry &entry(quint32 record) const { return table.data[record]; }

private:
    static bool hasRoom(std::size_t size, std::size_t words) { return words * 5 <= size * 4; }
    void grow();

    LargeArray<WordEntry> table;
    std::size_t words = 0;
    int tableBits = 0;
    int homeShift = 0;
    HomeBits homeBits;
};

// Calls visit(entry, record) for each entry in use of the blocks [from, to) of the table, in their
// order: the one walk over a table.
template <typename Visit>
void forEachUsedEntry(const WordTable &table, int from, int to, Visit &&visit)
{
    for (int block = from; block < to; ++block) {
        const WordEntry *const entries = table.entries(block);
        const std::size_t size = table.size(block);
        for (std::size_t i = 0; i < size; ++i) {
            if (!entries[i].isFree())
                visit(entries[i], table.record(block, i));
        }
    }
}
