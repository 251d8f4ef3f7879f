// Counting the words of threads into a shared tally, and collecting them into one.
//
// The hash space is cut into 2^partBits parts by the top bits of the tags. A part keeps its
// words in a tally whose table takes homes from the tags' low bits, which its words do not share,
// and whose records are in the shared store. A part's table is a fraction of the vocabulary's,
// so a bucket's words find their slots in a few caches' worth of memory.

#include "counting/tally/sharedtally.h"

#include <mutex>

struct SharedTally::Part {
    Part(const WordKeys &keys, const std::shared_ptr<WordStore> &store) : words(keys, store, HomeBits::Low) { }
    std::mutex lock;
    WordTally words;
};

// The words a thread has read for one part and not yet counted there, as they are to be counted.
// The code units of its longer words are in text, in the order of the words; their pointers are
// set when the bucket is counted, since text moves as it grows.
struct WordRouter::Bucket {
    std::vector<PendingWord> words;
    std::vector<char16_t> text;
};

namespace {

// How many words a thread's own tally holds, some 45 bytes each: in most texts they are most of
// the occurrences. The threads share 524,288 of them (each at least 4,096, so more beyond 128
// threads), which keep the peak memory of a count of 1 GiB of the bench's Zipf corpus on 15
// cores near 48 MB. Every word a thread does not keep is looked up twice and routed: on 15
// cores, 34,952 words each leave 14% of the occurrences of that corpus to route and take a tenth
// less CPU time than 17,476 words each, which left 21% (2027). (Two threads count into tallies
// of their own, see reading.cpp; the most a thread keeps, 262,144, is for one alone.)
std::size_t ownWordsFor(int threads)
{
    return std::size_t(qBound(1 << 12, (1 << 19) / qMax(threads, 1), 1 << 18));
}

// A bucket is counted into its part once it holds countAt words and the part is free, and
// waits for the part once it holds waitAt: enough words that taking the lock costs little beside
// them, few enough that the buckets of a thread stay in its caches (the bench's Zipf corpus, 2026).
constexpr std::size_t countAt = 128;
constexpr std::size_t waitAt = 8 * countAt;

} // namespace

SharedTally::SharedTally(int threads, const WordKeys &hashKeys, std::size_t ownWordCount)
    : ownWords(ownWordCount > 0 ? ownWordCount : ownWordsFor(threads)), keys(hashKeys),
      store(std::make_shared<WordStore>(0, 0))
{
    // Four parts a thread, so that a thread seldom finds the part it wants locked, and at most
    // 16, so that a thread's buckets fill fast enough to be counted often and take little memory
    // (on 15 cores 16 parts took 8 MB less than 64, and a little less time, 2027).
    while (partBits < 4 && (1 << partBits) < 4 * threads)
        ++partBits;
    for (int i = 0; i < (1 << partBits); ++i)
        parts.emplace_back(new Part(keys, store));
}

SharedTally::~SharedTally() = default;

WordRouter::WordRouter(SharedTally &into)
    : shared(into), own(into.keys, std::make_shared<WordStore>(0, 0)), buckets(into.parts.size()),
      firstPart(std::size_t(into.routers++) % into.parts.size())
{
    own.table = SlotTable(HomeBits::High, SlotTable::bitsFor(shared.ownWords, 0));
    for (Bucket &bucket : buckets)
        bucket.words.reserve(countAt);
}

WordRouter::~WordRouter() = default;

void WordRouter::add(PendingWord *words, int count, qint64 occurrences)
{
    own.total += occurrences;
    const int left = addPendingWords(own, words, count, shared.ownWords);
    for (int i = 0; i < left; ++i)
        route(words[i]);
}

// Puts a word, with its count, in the bucket of its part, and counts the bucket into the part if
// it is due.
void WordRouter::route(const PendingWord &pending)
{
    const int part = shared.partBits > 0 ? int(pending.tag >> (32 - shared.partBits)) : 0;
    Bucket &bucket = buckets[std::size_t(part)];
    bucket.words.push_back(pending);
    if (!isKeyed(pending.shape))
        bucket.text.insert(bucket.text.end(), pending.units, pending.units + pending.shape);
    if (bucket.words.size() < countAt)
        return;
    SharedTally::Part &owner = *shared.parts[std::size_t(part)];
    std::unique_lock<std::mutex> guard(owner.lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        if (bucket.words.size() < waitAt)
            return;
        guard.lock();
    }
    countBucket(part);
}

// Counts the words of a bucket into its part, whose lock the caller holds, and empties it.
void WordRouter::countBucket(int part)
{
    Bucket &bucket = buckets[std::size_t(part)];
    WordTally &words = shared.parts[std::size_t(part)]->words;
    const char16_t *text = bucket.text.data();
    for (std::size_t done = 0; done < bucket.words.size(); done += batchSize) {
        const int count = int(qMin<std::size_t>(batchSize, bucket.words.size() - done));
        PendingWord *const pending = bucket.words.data() + done;
        const Slot *const table = words.table.data();
        const SlotTable::Homes homes = words.table.homes();
        for (int i = 0; i < count; ++i) {
            if (!isKeyed(pending[i].shape)) {
                pending[i].units = text;
                text += pending[i].shape;
            }
            prefetch(table + homes.of(pending[i].tag));
        }
        addPendingWords(words, pending, count);
    }
    bucket.words.clear();
    bucket.text.clear();
}

void WordRouter::finish()
{
    // The own table's slots lie in the order of the parts, so each router starts at a part of
    // its own, and threads that finish together seldom wait for one another's parts. The slots
    // point to the records in no memory order: the records some slots ahead are fetched
    // meanwhile.
    constexpr std::size_t fetchAhead = 16;
    const std::size_t size = own.table.size();
    const std::size_t parts = buckets.size();
    const std::size_t start = size / parts * firstPart;
    const auto slot = [&](std::size_t n) { return own.table[(start + n) & (size - 1)]; };
    for (std::size_t n = 0; n < size; ++n) {
        if (const Slot ahead = slot(n + fetchAhead); n + fetchAhead < size && !ahead.isFree())
            prefetch(&wordRecord(own, ahead.record()));
        const Slot current = slot(n);
        if (current.isFree())
            continue;
        const WordRecord &record = wordRecord(own, current.record());
        const char16_t *units = isKeyed(record.shape) ? nullptr : recordWord(record).utf16();
        route({units, keyAt(record.text), record.shape, current.tag(), record.count});
    }
    for (std::size_t n = 0; n < parts; ++n) {
        const std::size_t part = (firstPart + n) % parts;
        if (buckets[part].words.empty())
            continue;
        const std::lock_guard<std::mutex> guard(shared.parts[part]->lock);
        countBucket(int(part));
    }
    shared.total += own.total;
    own.total = 0;
    own.table.clear();
    own.cursor.reset(*own.store);
}

WordTally collectTally(SharedTally &shared)
{
    // The reports need the records alone, which the store holds in memory order, and counting
    // ends here: a table of the whole vocabulary would be filled only to be freed.
    WordTally merged(shared.keys, shared.store);
    merged.total = shared.total;
    for (const auto &part : shared.parts) {
        merged.withoutSlots += part->words.distinct();
        // The records may point into the character blocks of any part.
        part->words.cursor.giveCharactersTo(merged.cursor);
        part->words.table.release();
    }
    return merged;
}
