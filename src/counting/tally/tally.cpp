// Counting words into a tally, a batch at a time.
//
// Counting a word of a large vocabulary mostly waits for its slot and its record to arrive from
// memory. So the words of a batch are hashed and their home slots fetched first; then their
// slots are found, which have arrived meanwhile, and the records they point to fetched; then
// they are counted, their records having arrived. The record found for a word is only a
// candidate: another word may share its tag, and the words counted before it in the batch may
// have added the word itself; one that is not the word sends it to a lookup from its home slot.
// Record numbers stay valid when the table grows, but slots move, so the passes keep numbers.

#include "counting/tally/tally.h"

#include "counting/base/workerpool.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Whether record holds the word of the shape, whose ShortKey is key if it is keyed, and whose code
// units are at units if not.
bool sameWord(const WordRecord &record, const char16_t *units, quint32 shape, const ShortKey &key)
{
    if (record.shape != shape)
        return false;
    if (isKeyed(shape))
        return keyAt(record.text) == key;
    return std::memcmp(recordWord(record).utf16(), units, std::size_t(shape) * 2) == 0;
}

// Adds a word's count from its home slot on: to its record, or to a new one if the tally holds
// fewer than room words. Returns false if the word is not in the tally and there was no room.
Q_NEVER_INLINE bool addWord(WordTally &tally, const PendingWord &word, std::size_t room)
{
    const WordStore &store = *tally.store;
    const std::size_t i = tally.table.search(
            word.tag, [&](quint32 record) { return sameWord(store.record(record), word.units, word.shape, word.key); });
    if (!tally.table[i].isFree()) {
        store.record(tally.table[i].record()).count += word.count;
        return true;
    }
    if (tally.table.used() >= room)
        return false;
    const quint32 record = isKeyed(word.shape) ? tally.cursor.add(*tally.store, word.key, word.shape, word.count)
                                               : tally.cursor.add(*tally.store, word.units, word.shape, word.count);
    tally.table.insertAt(i, Slot(word.tag, record));
    return true;
}

// The second pass of addPendingWords, over the words and the records their slots gave; with
// Fetching, the code units of a longer word, which lie apart from its record, are fetched as soon
// as the record is likely to have arrived, this many words ahead of the comparison, unless the
// record is that of a word kept whole in it that shares the tag. A batch of keyed words alone, as
// most are, is counted without looking.
template <bool Fetching>
int countCandidates(WordTally &tally, PendingWord *words, WordRecord *const *candidates, int count, std::size_t room)
{
    constexpr int charactersAhead = 8;
    const auto fetchCharacters = [&](int i) {
        if (i < count && candidates[i] && !isKeyed(words[i].shape) && !isKeyed(candidates[i]->shape))
            prefetch(recordWord(*candidates[i]).utf16());
    };
    if constexpr (Fetching) {
        for (int i = 0; i < charactersAhead; ++i)
            fetchCharacters(i);
    }
    int left = 0;
    for (int i = 0; i < count; ++i) {
        if constexpr (Fetching)
            fetchCharacters(i + charactersAhead);
        // No slot held the tag when the batch began: in a full tally the word is not there, or a
        // word before it in the batch added it, and either way it may be left over (the words
        // left over are counted elsewhere, into the same totals).
        if (!candidates[i] && tally.table.used() >= room) {
            words[left++] = words[i];
            continue;
        }
        if (candidates[i] && sameWord(*candidates[i], words[i].units, words[i].shape, words[i].key)) {
            candidates[i]->count += words[i].count;
            continue;
        }
        if (!addWord(tally, words[i], room))
            words[left++] = words[i];
    }
    return left;
}

} // namespace

WordTally::WordTally(const WordKeys &hashKeys, std::shared_ptr<WordStore> records, HomeBits homeBits)
    : keys(hashKeys), store(std::move(records)), table(homeBits)
{
}

int addPendingWords(WordTally &tally, PendingWord *words, int count, std::size_t room)
{
    WordRecord *candidates[batchSize]; // the record of the first slot with the word's tag, or null
    const WordStore &store = *tally.store;
    bool apart = false; // whether a word's code units lie apart from its record
    for (int i = 0; i < count; ++i) {
        const Slot *slot = tally.table.find(words[i].tag, [](quint32) { return true; });
        candidates[i] = slot ? &store.record(slot->record()) : nullptr;
        if (slot)
            prefetch(candidates[i]);
        apart |= !isKeyed(words[i].shape);
    }
    return apart ? countCandidates<true>(tally, words, candidates, count, room)
                 : countCandidates<false>(tally, words, candidates, count, room);
}

void countPendingWords(WordTally &tally, PendingWord *words, int count, qint64 occurrences)
{
    tally.total += occurrences;
    addPendingWords(tally, words, count);
}

namespace {

// Adds the count of each word of from whose slot is from the begin-th to before the end-th to its
// record in into, if into holds the word, and makes the count of from's record 0; in batches, as
// addPendingWords counts words: the home slots of a batch are fetched as it is made, and its
// candidates' records before they are compared. Returns how many words into does not hold.
// Neither table is written, so threads may do this at once for shares of from's table, whose
// words, and so the records of into they count into, are not the same.
std::size_t mergeShare(const WordTally &into, const WordTally &from, std::size_t begin, std::size_t end)
{
    const WordStore &store = *into.store;
    const auto sameRecord = [&store](quint32 number, const WordRecord &word) {
        const char16_t *units = isKeyed(word.shape) ? nullptr : recordWord(word).utf16();
        return sameWord(store.record(number), units, word.shape, keyAt(word.text));
    };
    std::size_t fresh = 0;
    Slot batch[batchSize];
    const Slot *candidates[batchSize]; // the first slot of into with the word's tag, or null
    int count = 0;
    const auto mergeBatch = [&] {
        for (int i = 0; i < count; ++i) {
            candidates[i] = into.table.find(batch[i].tag(), [](quint32) { return true; });
            if (candidates[i])
                prefetch(&store.record(candidates[i]->record()));
        }
        for (int i = 0; i < count; ++i) {
            WordRecord &word = store.record(batch[i].record());
            const Slot *slot = candidates[i];
            if (slot && !sameRecord(slot->record(), word))
                slot = into.table.find(batch[i].tag(), [&](quint32 number) { return sameRecord(number, word); });
            if (slot) {
                store.record(slot->record()).count += word.count;
                word.count = 0;
            } else {
                ++fresh;
            }
        }
        count = 0;
    };
    constexpr std::size_t fetchAhead = 16;
    for (std::size_t i = begin; i < end; ++i) {
        if (i + fetchAhead < end && !from.table[i + fetchAhead].isFree())
            prefetch(&store.record(from.table[i + fetchAhead].record()));
        const Slot slot = from.table[i];
        if (slot.isFree())
            continue;
        prefetch(into.table.data() + into.table.homeOf(slot.tag()));
        batch[count++] = slot;
        if (count == batchSize)
            mergeBatch();
    }
    mergeBatch();
    return fresh;
}

} // namespace

void mergeTally(WordTally &into, WordTally &from, int threads)
{
    Q_ASSERT(into.store == from.store && into.withoutSlots == 0 && from.withoutSlots == 0);
    threads = qMax(threads, 1);
    std::vector<std::size_t> fresh(static_cast<std::size_t>(threads));
    const std::size_t size = from.table.size();
    runOnThreads(threads, [&](int part) {
        fresh[std::size_t(part)] = mergeShare(into, from, size * std::size_t(part) / std::size_t(threads),
                                              size * std::size_t(part + 1) / std::size_t(threads));
    });
    const qint64 added = qint64(std::accumulate(fresh.begin(), fresh.end(), std::size_t(0)));
    into.total += from.total;
    releaseTable(into);
    into.withoutSlots += added;
    into.mergedAway = from.distinct() - added;
    // into's words now include records whose longer words are in from's character blocks.
    from.cursor.giveCharactersTo(into.cursor);
    from.total = 0;
    from.table.release();
}

bool holdsItsStore(const WordTally &tally)
{
    // Every record of the table is in the store, none twice: as many in the store are the same ones.
    return tally.store->recordCount() == quint64(tally.distinct() + tally.mergedAway);
}

std::size_t recordsInPart(const WordTally &tally, int part, int parts)
{
    if (holdsItsStore(tally)) {
        const quint64 size = tally.store->recordCount();
        if (tally.mergedAway == 0)
            return std::size_t(shareStart(size, part + 1, parts) - shareStart(size, part, parts));
        // Counted as the walk finds them, past the records of words merged into others.
        std::size_t records = 0;
        forEachRecordInPart(tally, part, parts, [&](quint32) { ++records; });
        return records;
    }
    const std::size_t size = tally.table.size();
    const Slot *table = tally.table.data();
    return std::size_t(std::count_if(table + size * std::size_t(part) / std::size_t(parts),
                                     table + size * std::size_t(part + 1) / std::size_t(parts),
                                     [](const Slot &slot) { return !slot.isFree(); }));
}

void releaseTable(WordTally &tally)
{
    tally.withoutSlots += qint64(tally.table.used());
    tally.table.release();
}
