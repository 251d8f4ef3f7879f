#pragma once

// The words of all threads of a count, kept in parts of the hash space, each behind a lock.
//
// Each thread counts into a small tally of its own and hands its words over whenever it holds
// handOverWords of them, so that memory is that of the vocabulary, not of the vocabulary times
// the threads, even where the same words recur all through a file.

#include "counting/tally.h"

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <vector>

struct SharedTally {
    SharedTally(int threads, qint64 fileSize, const WordKeys &keys = WordKeys::random());
    ~SharedTally();
    // The threads' tallies take some 50 bytes a word: a file of 256 MiB or more gets a limit of
    // 16,384 words, so that they take a few tens of megabytes at most; a smaller one 65,536, to be
    // handed over less often (the bench's Zipf corpus at 64 MiB and 1 GiB, 2026).
    const qint64 handOverWords;
    const WordKeys keys;
    const std::shared_ptr<WordStore> store; // the records of the shared words
    int partBits = 0;
    struct Part;
    std::vector<std::unique_ptr<Part>> parts;
    std::atomic<qint64> total{0};
};

// A tally for a thread that hands its words over to shared: it hashes alike and has its own
// records.
WordTally threadTally(const SharedTally &shared);

// Adds the words of from to shared, then empties from, keeping its room for the words to come.
void handOver(SharedTally &shared, WordTally &from);

// The words of shared as one tally, merged on its parts' threads; shared is left empty.
WordTally collectTally(SharedTally &shared);
