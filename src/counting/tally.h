#pragma once

// The tally: every distinct word once, with the number of times it occurs.

#include <QStringView>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// A distinct word as the tally keeps it: its count, its length in UTF-16 code units, and its code
// units, inside the record when there are at most inlineLength of them (then zeros), otherwise in
// a character block of the tally that stored it, whose address the record holds instead.
struct alignas(32) WordRecord {
    static constexpr int inlineLength = 10;
    qint64 count;
    quint32 length; // a longer word does not fit in memory here; storing one throws std::bad_alloc
    char16_t text[inlineLength];
};

// Memory for the large arrays of a count: the hash tables, the record blocks and the sort arrays,
// which are read at random places. With hugePages, an array of 2 MiB or more is aligned to a huge
// page and asked of the system in huge pages: a lookup that misses the processor's cache of page
// addresses costs about as much as one that misses its data caches, and with small pages most
// lookups of rare words miss both. Smaller arrays are aligned to a cache line. Throws
// std::bad_alloc when memory runs out.
void *allocateLarge(std::size_t bytes, bool hugePages);
void freeLarge(void *memory, std::size_t bytes, bool hugePages);

// For arrays that are filled whole when they are made, such as hash tables and sort arrays:
// in huge pages, since they take all of their pages anyway, and each small page costs a fault.
template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U> &) { }
    T *allocate(std::size_t n) { return static_cast<T *>(allocateLarge(n * sizeof(T), true)); }
    void deallocate(T *memory, std::size_t n) { freeLarge(memory, n * sizeof(T), true); }
    friend bool operator==(const LargeAllocator &, const LargeAllocator &) { return true; }
    friend bool operator!=(const LargeAllocator &, const LargeAllocator &) { return false; }
};
template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;
using SlotTable = LargeVector<quint64>;

// Where records live: blocks of records that never move, handed out whole to the tallies that
// share the store (the parts of a SharedTally), so that a record number names one word in each
// of them. Also holds the hash keys, drawn from the system's random source for each count.
struct WordStore {
    static constexpr int blockBits = 16;
    static constexpr quint32 blockSize = 1u << blockBits;
    // Record numbers are 32-bit, and a slot holds the number plus one, so the last is not used.
    static constexpr quint32 maxBlocks = (1u << 16) - 1;
    // The blocks from hugeFrom to before hugeTo are taken in huge pages. A huge page is in memory
    // from its first record on, so only blocks that are sure to fill are: for a text of its own,
    // every block but the first, since a small text fills little of that; for a thread's tally
    // that hands its words over once it holds a block's worth, the first alone; for the store of
    // a SharedTally, whose parts each fill a block slowly, none.
    explicit WordStore(quint32 hugeFrom = 1, quint32 hugeTo = maxBlocks);
    WordStore(const WordStore &keys, quint32 hugeFrom, quint32 hugeTo); // hashes alike, no records
    WordStore &operator=(const WordStore &) = delete;
    ~WordStore();
    using BlockTable = std::unique_ptr<WordRecord *[], void (*)(void *)>;
    BlockTable blocks; // blockSize records each, or null
    quint32 hugeFrom;
    quint32 hugeTo;
    std::atomic<quint32> usedBlocks{0};
    quint32 keptBlocks = 0; // the blocks taken before the store was last emptied, for use again
    quint64 key[2]; // SipHash's, for words longer than a record holds
    quint64 multipliers[7]; // the short words' hash
};

// The distinct words of a text with their counts: an open-addressing hash table of 64-bit slots,
// each the high half of a word's hash and the number of its record. The hash is keyed afresh on
// every run (see shortHash in tally.cpp), so that no text can be crafted to make words collide.
// Counting a word that was seen before allocates nothing; the table doubles when it is 70% full,
// and since a slot's position comes from the hash bits it holds, growing reads no record.
// (QHash and std::unordered_map allocate a node per word and chase a pointer per lookup, which
// was most of the run time on large texts.)
struct alignas(64) WordTally { // a cache line of its own: the tallies of threads lie side by side
    explicit WordTally(std::shared_ptr<WordStore> store = std::make_shared<WordStore>());
    std::shared_ptr<WordStore> store;
    SlotTable table; // 0: free; else hash high half << 32 | record number + 1
    int tableBits = 0;
    quint32 block = 0; // the store's block being filled, and how many of its records are used
    quint32 blockUsed = WordStore::blockSize;
    std::vector<std::unique_ptr<char16_t[]>> characterBlocks; // the code units of longer words
    char16_t *characterFree = nullptr;
    std::size_t characterLeft = 0;
    qint64 distinct = 0; // words in the table
    qint64 total = 0; // words counted, repeats included
};

// How many code units after the end of a word handed to tallyBatch must be readable.
constexpr qsizetype wordPadding = WordRecord::inlineLength;

// The most words worth handing to tallyBatch at once.
constexpr int batchSize = 128;

// Counts one occurrence of each of the count words, at most batchSize, each followed by
// wordPadding readable code units. Counting a word of a large vocabulary mostly waits for its slot
// and record to arrive from memory, so the words of a batch are hashed and their slots fetched
// first, then their records, and only then are they counted, so that the waits overlap.
void tallyBatch(WordTally &tally, const QStringView *words, int count);

// The words of all threads of a count, kept in parts of the hash space, each behind a lock. Each
// thread counts into a small tally of its own and hands its words over whenever it holds more
// than handOverWords of them, so that memory is that of the vocabulary, not of the vocabulary
// times the threads, even where the same words recur all through a file. The threads' tallies
// take some 50 bytes a word: a file of 256 MiB or more gets a limit of 16,384 words, so that they
// take a few tens of megabytes at most; a smaller one 65,536, to be handed over less often.
struct SharedTally {
    SharedTally(int threads, qint64 fileSize);
    qint64 handOverWords;
    ~SharedTally();
    struct Part;
    std::shared_ptr<WordStore> store; // the records of the shared words
    int partBits = 0;
    std::vector<std::unique_ptr<Part>> parts;
    std::atomic<qint64> total{0};
};

// A tally for a thread that hands its words over to shared: it hashes alike and has its own records.
WordTally threadTally(const SharedTally &shared);

// Adds the words of from to shared, then empties from, keeping its room for the words to come.
void handOver(SharedTally &shared, WordTally &from);

// The words of shared as one tally, merged on its parts' threads; shared is left empty.
WordTally collectTally(SharedTally &shared);

// The record of a slot's record number, and its word.
const WordRecord &wordRecord(const WordTally &tally, quint32 record);
QStringView recordWord(const WordRecord &record);

// Starts fetching a record, for loops that visit records in no memory order.
void prefetchRecord(const WordTally &tally, quint32 record);

// Runs work(i) for i from 0 to count - 1 at once, on the calling thread and threads kept for the
// purpose, as many as there are processors to run them; returns when all are done. If any ran
// out of memory, throws std::bad_alloc then.
void runOnThreads(int count, const std::function<void(int)> &work);
