#pragma once

// Where the distinct words of a count live: records in blocks that never move, so that a record
// number names one word for the whole count, and the code units of longer words in character
// blocks beside them. Narrow words of more than ten code units take none while they are counted.

#include "counting/tally/wordhash.h"

#include <QStringView>
#include <QtGlobal>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

// A distinct word as the store keeps it: its count, its shape (its length in UTF-16 code units,
// and whether it is narrow), and its key if it is short or narrow, otherwise the address of its
// code units in a character block. A short word's key is its code units, then zeros; a narrow
// word's is its code units as bytes, until the listing widens it (StoreCursor::widen).
struct alignas(32) WordRecord {
    static constexpr int inlineLength = shortWordLength;
    qint64 count;
    quint32 shape; // a longer word does not fit in memory here; storing one throws std::bad_alloc
    char16_t text[inlineLength];
};
static_assert(sizeof(WordRecord) == 32, "two records to a cache line");
static_assert(sizeof(WordRecord::text) == narrowWordLength, "a record holds a narrow word's key");

// The code units of a record's word, which is not narrow.
inline QStringView recordWord(const WordRecord &record)
{
    Q_ASSERT(!isNarrow(record.shape));
    if (isShort(record.shape))
        return QStringView(record.text, qsizetype(record.shape));
    const char16_t *units;
    std::memcpy(&units, record.text, sizeof units);
    return QStringView(units, qsizetype(record.shape));
}

// Blocks of records, handed out whole to the cursors that fill them (the tallies that share the
// store: the parts of a shared tally), so that a record number names one word in all of them.
// The first record of a block holds no word: its count is how many of the block's records after
// it are in use, so that the records can be walked in memory order.
struct WordStore {
    static constexpr int blockBits = 16;
    static constexpr quint32 blockSize = 1u << blockBits;
    // Record numbers are 32-bit, and a slot holds the number plus one, so the last is not used.
    static constexpr quint32 maxBlocks = (1u << 16) - 1;

    // The blocks from hugeFrom to before hugeTo are taken in huge pages. A huge page is in memory
    // from its first record on, so only blocks that are sure to fill are: for a text of its own
    // (one tally, or each of the two of a count on two threads), every block but the first, since
    // a small text fills little of that; for the store of a shared tally, whose parts each fill a
    // block slowly, and for those of its threads' own tallies, none.
    explicit WordStore(quint32 hugeFrom = 1, quint32 hugeTo = maxBlocks);
    WordStore(const WordStore &) = delete;
    WordStore &operator=(const WordStore &) = delete;
    ~WordStore();

    WordRecord &record(quint32 number) const { return blocks[number >> blockBits][number & (blockSize - 1)]; }
    // A block to fill: a fresh one, or one taken before the store was emptied.
    quint32 takeBlock();
    // Notes that used records of the block, from its second on, are in use.
    void noteUsed(quint32 block, quint32 used) const { blocks[block][0].count = used; }
    // How many records are in use, those of every tally that shares the store.
    quint64 recordCount() const;
    // Calls visit(number) for the records in use from the first-th to before the last-th, in
    // number order, which is memory order.
    template <typename Visit>
    void forEachRecord(quint64 first, quint64 last, Visit &&visit) const
    {
        quint64 passed = 0; // the records in use before block
        for (quint32 block = 0, taken = takenBlocks(); block < taken && passed < last; ++block) {
            if (!blocks[block])
                continue;
            const quint64 used = quint64(blocks[block][0].count);
            const quint64 from = first > passed ? first - passed : 0;
            const quint64 to = qMin(used, last - passed);
            for (quint64 i = from; i < to; ++i)
                visit(quint32(block << blockBits) | quint32(i + 1));
            passed += used;
        }
    }
    // Forgets every record, keeping the blocks for the records to come.
    void empty();

private:
    bool inHugePages(quint32 block) const { return block >= hugeFrom && block < hugeTo; }
    quint32 takenBlocks() const { return qMin(maxBlocks, usedBlocks.load()); }

    std::unique_ptr<WordRecord *[], void (*)(void *)> blocks; // blockSize records each, or null
    quint32 hugeFrom;
    quint32 hugeTo;
    std::atomic<quint32> usedBlocks{0};
    quint32 keptBlocks = 0; // the blocks taken before the store was last emptied, for use again
};

// Adds records to a store: fills a block of it at a time, and keeps the code units of longer
// words in character blocks of its own, which live as long as the cursor or whoever takes them.
class StoreCursor {
public:
    // A new record for the word of length code units at units, which is not narrow, with count
    // occurrences; returns its number. Throws std::bad_alloc when memory, or the store's record
    // numbers, run out.
    quint32 add(WordStore &store, const char16_t *units, qsizetype length, qint64 count);
    // The same for a keyed word (see isKeyed), by its key.
    quint32 add(WordStore &store, const ShortKey &key, quint32 shape, qint64 count);
    // Makes a narrow record's word code units, as the records of other words are: inside the
    // record if it is short, else in the cursor's character blocks.
    void widen(WordRecord &record);
    // Back to no records, the store emptied, keeping the first character block for the words to
    // come.
    void reset(WordStore &store);
    // Moves the character blocks to other, whose records may point into them.
    void giveCharactersTo(StoreCursor &other);

private:
    WordRecord &newRecord(WordStore &store, quint32 &number);
    void putUnits(WordRecord &record, const char16_t *units, qsizetype length);
    const char16_t *storeCharacters(const char16_t *units, std::size_t length);

    quint32 block = 0; // the store's block being filled, and how many of its records are used
    quint32 blockUsed = WordStore::blockSize;
    std::vector<std::unique_ptr<char16_t[]>> characterBlocks;
    char16_t *characterFree = nullptr;
    std::size_t characterLeft = 0;
};
