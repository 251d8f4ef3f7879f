#pragma once

// One tally: the distinct words of a text, or of part of one, with the number of times each
// occurs, and the batched count that fills it.

#include "counting/base/memory.h"
#include "counting/tally/slottable.h"
#include "counting/tally/wordhash.h"
#include "counting/tally/wordstore.h"

#include <QStringView>
#include <QtGlobal>

#include <limits>
#include <memory>
#include <new>

// A tally's words: their slots in a table of its own, their records in a store that tallies
// hashed with the same keys may share (the parts of a shared tally). Counting a word that was
// seen before allocates nothing.
struct WordTally {
    explicit WordTally(const WordKeys &keys = WordKeys::random(),
                       std::shared_ptr<WordStore> store = std::make_shared<WordStore>(),
                       HomeBits homeBits = HomeBits::High);
    WordKeys keys;
    std::shared_ptr<WordStore> store;
    SlotTable table;
    StoreCursor cursor; // where the tally's new records go
    qint64 total = 0; // words counted, repeats included
    // Distinct words whose slots are gone (releaseTable, collectTally): a tally without its slots
    // counts no more words, but its records stay.
    qint64 withoutSlots = 0;
    // Records of the store whose words were counted into other records of the tally (mergeTally):
    // their count is 0.
    qint64 mergedAway = 0;
    qint64 distinct() const { return qint64(table.used()) + withoutSlots; }
};

// How many code units after the end of a word that is hashed must be readable.
constexpr qsizetype wordPadding = narrowPadding;

// The most words counted at once: enough for the fetches of one pass to arrive before the next
// pass reads them, few enough for the batch's state to stay in the first-level cache (the
// bench's Zipf corpus, 2026: 64 and 256 were slower on one core).
constexpr int batchSize = 128;

// A word to add to a tally with its count, as known before its slot is looked for. The words
// of a batch are hashed, or read from another tally, and their home slots fetched first.
struct PendingWord {
    const char16_t *units; // a longer word's code units; a short or narrow one is its key
    ShortKey key; // of a short or narrow word
    quint32 shape; // as in a record: a word too long for it throws std::bad_alloc when made pending
    quint32 tag;
    qint64 count;
};
static_assert(sizeof(PendingWord) <= 48, "a batch's words are written and read whole, and routed by copy");

// The keyed word of the shape whose key is key, as a pending word of occurrences occurrences.
inline PendingWord pendingShortWord(const WordKeys &keys, const ShortKey &key, quint32 shape, qint64 occurrences = 1)
{
    return {nullptr, key, shape, quint32((shortHash(keys, key, shape) & keys.mask) >> 32), occurrences};
}

// The word of length code units at units, which is not narrow, followed by wordPadding readable
// code units, as a pending word of one occurrence, hashed with keys.
inline PendingWord pendingWideWord(const WordKeys &keys, const char16_t *units, qsizetype length)
{
    if (length >= qsizetype(narrowShape))
        throw std::bad_alloc();
    PendingWord word;
    word.units = units;
    word.key = ShortKey(); // set again for a short word; a longer one has none
    word.shape = quint32(length);
    word.tag = quint32(hashWord(keys, units, length, word.key) >> 32);
    word.count = 1;
    return word;
}

// The same for any word.
inline PendingWord pendingWord(const WordKeys &keys, const char16_t *units, qsizetype length)
{
    ShortKey narrow;
    if (length <= narrowWordLength && narrowKey(units, length, narrow))
        return pendingShortWord(keys, narrow, quint32(length) | narrowShape);
    return pendingWideWord(keys, units, length);
}

// Counts the count pending words, at most batchSize, whose home slots in the tally have been
// fetched, and which stand for occurrences occurrences.
void countPendingWords(WordTally &tally, PendingWord *words, int count, qint64 occurrences);

// Adds the count words, at most batchSize, whose home slots have been fetched, in two passes:
// find their slots and fetch the records those point to; then add each word's count to its
// record, its records having arrived meanwhile, or give it a record of its own while the tally
// holds fewer than room words. The words that found no room are moved to the front of words, in
// their order, and so may be a word that one before it in the batch gave a record to just as the
// tally filled; returns how many they are.
int addPendingWords(WordTally &tally, PendingWord *words, int count,
                    std::size_t room = std::numeric_limits<std::size_t>::max());

// Adds the words of from to into, on up to threads threads, where both tallies count with the same
// keys into the same store: each word of from is looked up in into once, and its count added to
// into's record of it, if there is one, leaving its own record with a count of 0; into's words
// are then the records of the store that have a count. No record is copied, and into ends
// without a table, as a collected tally does (see WordTally::withoutSlots): it counts no more
// words. from is left without words.
void mergeTally(WordTally &into, WordTally &from, int threads);

// The record of a record number of the tally, and its word.
inline const WordRecord &wordRecord(const WordTally &tally, quint32 record)
{
    return tally.store->record(record);
}

// The records of the tally for the reports, cut into parts parts, part by part: visit(record) for
// each. Where the tally's store holds its records alone (a tally of its own, one collected from a
// shared tally, or one merged into, whose store's other records have a count of 0), they are
// walked in memory order; else its table is walked, with the records ahead fetched meanwhile,
// since they lie in no memory order there.
bool holdsItsStore(const WordTally &tally);
// Where part part of parts equal shares of size things begins.
inline quint64 shareStart(quint64 size, int part, int parts)
{
    return size * quint64(part) / quint64(parts);
}
std::size_t recordsInPart(const WordTally &tally, int part, int parts);
template <typename Visit>
void forEachRecordInPart(const WordTally &tally, int part, int parts, Visit &&visit)
{
    if (holdsItsStore(tally)) {
        const quint64 size = tally.store->recordCount();
        const quint64 begin = shareStart(size, part, parts);
        const quint64 end = shareStart(size, part + 1, parts);
        if (tally.mergedAway == 0) {
            tally.store->forEachRecord(begin, end, visit);
        } else {
            tally.store->forEachRecord(begin, end, [&](quint32 number) {
                if (wordRecord(tally, number).count != 0)
                    visit(number);
            });
        }
        return;
    }
    // How far ahead the walk fetches records.
    constexpr std::size_t fetchAhead = 16;
    const std::size_t size = tally.table.size();
    const std::size_t begin = size * std::size_t(part) / std::size_t(parts);
    const std::size_t end = size * std::size_t(part + 1) / std::size_t(parts);
    std::size_t ahead = begin;
    for (std::size_t i = begin; i < end; ++i) {
        for (; ahead < end && ahead < i + fetchAhead; ++ahead) {
            if (!tally.table[ahead].isFree())
                prefetch(&wordRecord(tally, tally.table[ahead].record()));
        }
        if (!tally.table[i].isFree())
            visit(tally.table[i].record());
    }
}

// Frees the tally's table, which a listing of millions of words needs the room of; the tally
// counts no more words, but its records and its number of distinct words stay.
void releaseTable(WordTally &tally);
