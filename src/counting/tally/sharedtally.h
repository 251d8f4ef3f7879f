#pragma once

// The words of all threads of a count on more than two, kept in parts of the hash space, each
// behind a lock (two threads count into tallies of their own and merge them, see reading.cpp).
//
// A thread counts the first words it meets (most of the frequent ones, in most texts) in a small
// tally of its own, which stays in its caches. Every other word it sorts by the part that owns it
// into buckets, and counts a bucket's words into their part once it holds enough of them and the
// part is free (as radix-partitioned aggregation does in databases); a word that recurs while its
// bucket fills is kept there once, with its occurrences added up, so that a frequent word the
// thread cannot keep costs its part's lock no more often than a rare one. Its own words follow,
// with their counts, once no range is left for it to take. So every word is counted once, and
// merged at most once, and memory is that of the vocabulary, of the words the threads keep and of
// their buckets, even where the same words recur all through a file.

#include "counting/tally/tally.h"

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

struct SharedTally {
    // For threads routers; ownWords is how many words each keeps in its own tally, 0 for as many
    // as suit that many threads.
    explicit SharedTally(int threads, const WordKeys &keys = WordKeys::random(), std::size_t ownWords = 0);
    const std::size_t ownWords; // the most words a router's own tally holds
    const WordKeys keys;
    int partBits = 0;
    struct Part {
        explicit Part(const WordKeys &keys) : words(keys, HomeBits::Low) { }
        std::mutex lock;
        WordTally words;
    };
    std::vector<std::unique_ptr<Part>> parts;
    std::atomic<qint64> total{0};
    std::atomic<int> routers{0}; // made so far, to give each a part of its own to start at
};

// Counts the words of one thread into a shared tally.
class WordRouter {
public:
    explicit WordRouter(SharedTally &shared);
    WordRouter(const WordRouter &) = delete;
    WordRouter &operator=(const WordRouter &) = delete;
    ~WordRouter();

    // The tally a word is looked up in first, where the words handed to add have their homes
    // fetched.
    const WordTally &ownTally() const { return own; }
    // Counts size pending words, at most batchSize, which stand for occurrences occurrences: in
    // the router's own tally, or in the buckets of their parts, counting the buckets that are due
    // into their parts.
    void add(PendingWord *words, int size, qint64 occurrences);
    // Adds the router's own words and what every bucket holds to their parts; the router may be
    // used again.
    void handOver();

private:
    struct Bucket;
    void route(const PendingWord &word);
    void countBucket(int part);

    SharedTally &shared;
    WordTally own;
    std::vector<Bucket> buckets;
    // Where a short word routed of late lies in its bucket, by the low bits of its tag.
    struct Recent {
        quint32 generation = 0; // of the bucket, when the word was put there
        quint32 index = 0;
    };
    std::vector<Recent> recent;
    const std::size_t firstPart; // where the router starts to hand over its words
};

// The words of shared, sealed; shared is left without words.
SealedTally sealShared(SharedTally &shared);
