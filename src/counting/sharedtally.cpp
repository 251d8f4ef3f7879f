// Handing the words of threads over to a shared tally, and collecting them into one.
//
// The hash space is cut into 2^partBits parts by the top bits of the tags, so that a part is a
// contiguous run of home positions in every tally's table (whose homes come from the high bits).
// A thread hands its words over part by part, each under that part's lock, starting at a part of
// its own so that threads seldom wait for one another. A part keeps its words in a tally whose
// table takes homes from the tags' low bits and whose records are in the shared store.

#include "counting/sharedtally.h"

#include "counting/base/workerpool.h"

#include <mutex>

struct SharedTally::Part {
    Part(const WordKeys &keys, const std::shared_ptr<WordStore> &store) : words(keys, store, HomeBits::Low) { }
    std::mutex lock;
    WordTally words;
};

namespace {

// The part shares of a table of size slots: part p's homes are [partStart(p), partStart(p + 1)).
std::size_t partStart(std::size_t size, int part, int partBits)
{
    return std::size_t((quint64(size) * quint64(part)) >> partBits);
}

// Adds the words of count slots of from, all of one part, to that part: fetches their records
// and their home slots in the part, reads them, then adds them as a tally adds its words. The
// records of a part are written by every thread in turn, so most of them come from another
// core's cache.
void mergeBatch(SharedTally::Part &part, const WordTally &from, const Slot *handed, int count)
{
    PendingWord pending[batchSize];
    const Slot *const table = part.words.table.data();
    for (int i = 0; i < count; ++i) {
        prefetch(&wordRecord(from, handed[i].record()));
        if (table)
            prefetch(table + part.words.table.homeOf(handed[i].tag()));
    }
    for (int i = 0; i < count; ++i) {
        const WordRecord &record = wordRecord(from, handed[i].record());
        const QStringView word = recordWord(record);
        pending[i] = {word.utf16(), word.size(), keyAt(record.text), handed[i].tag(), record.count};
    }
    addPendingWords(part.words, pending, count);
}

} // namespace

SharedTally::SharedTally(int threads, qint64 fileSize, const WordKeys &hashKeys)
    : handOverWords(fileSize < (qint64(256) << 20) ? 1 << 16 : 1 << 14), keys(hashKeys),
      store(std::make_shared<WordStore>(0, 0))
{
    // Twice as many parts as threads, so that a thread seldom finds the part it wants locked,
    // and at most 64, so that a hand-over of a few words is not spread over many locks.
    while (partBits < 6 && (1 << partBits) < 2 * threads)
        ++partBits;
    for (int i = 0; i < (1 << partBits); ++i)
        parts.emplace_back(new Part(keys, store));
}

SharedTally::~SharedTally() = default;

WordTally threadTally(const SharedTally &shared)
{
    // A thread's tally fills its first block before it hands its words over if it holds as many
    // words as a block does then; that block is all in memory anyway.
    const quint32 hugeBlocks = shared.handOverWords >= WordStore::blockSize ? 1 : 0;
    WordTally tally(shared.keys, std::make_shared<WordStore>(0, hugeBlocks));
    // Its table has room for the words it holds before it hands them over from the start, rather
    // than growing to it in every thread at once; and at least a slot a part, so that a part's
    // homes are never empty.
    tally.table = SlotTable(HomeBits::High, SlotTable::bitsFor(std::size_t(shared.handOverWords), shared.partBits));
    return tally;
}

void handOver(SharedTally &shared, WordTally &from)
{
    const int parts = 1 << shared.partBits;
    const int first = int((quintptr(&from) >> 6) % quintptr(parts));
    Slot handed[batchSize];
    const std::size_t size = from.table.size();
    for (int n = 0; n < parts; ++n) {
        const int index = (first + n) % parts;
        SharedTally::Part &part = *shared.parts[std::size_t(index)];
        const std::lock_guard<std::mutex> guard(part.lock);
        int batched = 0;
        from.table.forEachHomedIn(partStart(size, index, shared.partBits), partStart(size, index + 1, shared.partBits),
                                  [&](Slot slot) {
                                      handed[batched++] = slot;
                                      if (batched == batchSize) {
                                          mergeBatch(part, from, handed, batched);
                                          batched = 0;
                                      }
                                  });
        mergeBatch(part, from, handed, batched);
    }
    shared.total += from.total;
    from.total = 0;
    from.table.clear();
    from.cursor.reset(*from.store);
}

WordTally collectTally(SharedTally &shared)
{
    WordTally merged(shared.keys, shared.store);
    merged.total = shared.total;
    std::size_t distinct = 0;
    for (const auto &part : shared.parts) {
        distinct += part->words.table.used();
        // The records may point into the character blocks of any part.
        part->words.cursor.giveCharactersTo(merged.cursor);
    }
    merged.table = SlotTable(HomeBits::High, SlotTable::bitsFor(distinct, shared.partBits));
    // Each part's slots go to its own share of the table, on a thread of its own; those whose run
    // would reach past the share's end are left over, for one thread to place.
    const int parts = int(shared.parts.size());
    std::vector<std::vector<Slot>> overflow(static_cast<std::size_t>(parts));
    runOnThreads(parts, [&](int part) {
        const std::size_t end = partStart(merged.table.size(), part + 1, shared.partBits);
        SlotTable &from = shared.parts[std::size_t(part)]->words.table;
        for (std::size_t i = 0; i < from.size(); ++i) {
            if (!from[i].isFree() && !merged.table.placeBefore(from[i], end))
                overflow[std::size_t(part)].push_back(from[i]);
        }
        from.release();
    });
    std::size_t left = 0;
    for (const std::vector<Slot> &spilled : overflow)
        left += spilled.size();
    merged.table.countPlaced(distinct - left);
    for (const std::vector<Slot> &spilled : overflow) {
        for (const Slot slot : spilled)
            merged.table.insert(slot);
    }
    return merged;
}
