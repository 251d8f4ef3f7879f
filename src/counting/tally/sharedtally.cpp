// Counting the words of threads into a shared tally, and sealing its parts.
//
// The hash space is cut into 2^partBits parts by the top bits of the tags. A part keeps its
// words in a tally whose table takes homes from the tags' low bits, which its words do not
// share. A part's table is a fraction of the vocabulary's, so a bucket's words find their
// entries in a few caches' worth of memory.

#include "counting/tally/sharedtally.h"

// The words a thread has read for one part and not yet counted there. The bytes of its longer
// words are in text, in the order of the words; their addresses are set when the bucket is
// counted, since text moves as it grows.
struct WordRouter::Bucket {
    std::vector<PendingWord> words;
    std::vector<char> text;
    quint32 generation = 1; // grows each time the bucket is emptied
};

namespace {

// How many words a thread's own tally holds, 46 bytes each or so: in most texts they are most of
// the occurrences. The threads share 524,288 of them (each at least 4,096, so more beyond 128
// threads); every word a thread does not keep is looked up twice and routed.
std::size_t ownWordsFor(int threads)
{
    return std::size_t(qBound(1 << 12, (1 << 19) / qMax(threads, 1), 1 << 18));
}

// A bucket is counted into its part once it holds countAt words and the part is free, and
// waits for the part once it holds waitAt: enough words that taking the lock costs little beside
// them, few enough that the buckets of a thread stay in its caches.
constexpr std::size_t countAt = 128;
constexpr std::size_t waitAt = 8 * countAt;

// How many short words routed of late a router remembers, to add up their occurrences.
constexpr std::size_t recentWords = 1024;

} // namespace

SharedTally::SharedTally(int threads, const WordKeys &hashKeys, std::size_t ownWordCount)
    : ownWords(ownWordCount > 0 ? ownWordCount : ownWordsFor(threads)), keys(hashKeys)
{
    // Four parts a thread, so that a thread seldom finds the part it wants locked, and at most
    // 16, so that a thread's buckets fill fast enough to be counted often and take little memory.
    while (partBits < 4 && (1 << partBits) < 4 * threads)
        ++partBits;
    for (int i = 0; i < (1 << partBits); ++i)
        parts.emplace_back(new Part(keys));
}

WordRouter::WordRouter(SharedTally &into)
    : shared(into), own(into.keys, HomeBits::High), buckets(into.parts.size()), recent(recentWords),
      firstPart(std::size_t(into.routers++) % into.parts.size())
{
    for (Bucket &bucket : buckets)
        bucket.words.reserve(countAt);
}

WordRouter::~WordRouter() = default;

void WordRouter::add(PendingWord *words, int size, qint64 occurrences)
{
    own.addOccurrences(occurrences);
    const int left = own.add(words, size, shared.ownWords);
    for (int i = 0; i < left; ++i)
        route(words[i]);
}

// Puts a word, with its count, in the bucket of its part, and counts the bucket into the part if
// it is due.
void WordRouter::route(const PendingWord &word)
{
    const int part = shared.partBits > 0 ? int(word.tag >> (32 - shared.partBits)) : 0;
    Bucket &bucket = buckets[std::size_t(part)];
    if (word.length <= shortWordLength) {
        Recent &seen = recent[word.tag % recentWords];
        if (seen.generation == bucket.generation && seen.index < bucket.words.size()) {
            PendingWord &earlier = bucket.words[seen.index];
            if (earlier.tag == word.tag && earlier.length == word.length && earlier.key == word.key) {
                earlier.occurrences += word.occurrences;
                return;
            }
        }
        seen = {bucket.generation, quint32(bucket.words.size())};
    } else {
        bucket.text.insert(bucket.text.end(), word.bytes, word.bytes + word.length);
    }
    bucket.words.push_back(word);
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
    // The longer words are read up to wordPadding bytes past their ends.
    bucket.text.resize(bucket.text.size() + std::size_t(wordPadding));
    const char *text = bucket.text.data();
    for (std::size_t done = 0; done < bucket.words.size(); done += batchSize) {
        const int size = int(qMin<std::size_t>(batchSize, bucket.words.size() - done));
        PendingWord *const pending = bucket.words.data() + done;
        for (int i = 0; i < size; ++i) {
            if (pending[i].length > shortWordLength) {
                pending[i].bytes = text;
                text += pending[i].length;
            }
            prefetch(words.home(pending[i].tag));
        }
        words.add(pending, size);
    }
    bucket.words.clear();
    bucket.text.clear();
    ++bucket.generation;
}

void WordRouter::handOver()
{
    // The own table's entries lie in the order of the parts, so each router starts at a part of
    // its own, and threads that finish together seldom wait for one another's parts.
    const int parts = int(buckets.size());
    own.forEachWord(int(firstPart), parts, [&](const WordEntry &entry) {
        route({entry.bytes(), entry.key, entry.length, entry.tag, entry.occurrences});
    });
    for (int n = 0; n < parts; ++n) {
        const std::size_t part = (firstPart + std::size_t(n)) % std::size_t(parts);
        if (buckets[part].words.empty())
            continue;
        const std::lock_guard<std::mutex> guard(shared.parts[part]->lock);
        countBucket(int(part));
    }
    shared.total += own.total();
    own.clear();
}

SealedTally sealShared(SharedTally &shared)
{
    std::vector<WordTally> parts;
    for (auto &part : shared.parts)
        parts.push_back(std::move(part->words));
    shared.parts.clear();
    return SealedTally(std::move(parts), shared.total);
}
