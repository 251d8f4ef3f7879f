#pragma once

// A tally: the distinct words of a text, or of part of one, with the number of times each
// occurs, counted a batch of words at a time; and the sealed tally that a finished count ends
// in, which holds the words and their counts and counts no more.

#include "counting/base/workerpool.h"
#include "counting/tally/wordhash.h"
#include "counting/tally/wordtable.h"

#include <QtGlobal>

#include <limits>
#include <new>
#include <vector>

// The most words counted at once: enough for the fetches of one batch's homes to arrive before
// they are read, few enough for the batch to stay in the first-level cache.
constexpr int batchSize = 128;

// A word to add to a tally, with how many times it occurs, hashed before its entry is looked
// for. A longer word's bytes are read when it is added, so they must live until then.
struct PendingWord {
    const char *bytes;
    WordKey key;
    quint32 length;
    quint32 tag;
    qint64 occurrences;
};

// The word of length bytes at bytes, followed by wordPadding readable bytes, as a pending word.
// Throws std::bad_alloc for a word too long for an entry.
inline PendingWord pendingWord(const WordKeys &keys, const char *bytes, qsizetype length, qint64 occurrences = 1)
{
    if (quint64(length) > std::numeric_limits<quint32>::max())
        throw std::bad_alloc();
    const WordKey key = wordKey(bytes, length);
    return {bytes, key, quint32(length), quint32(hashWord(keys, bytes, length, key) >> 32), occurrences};
}

class SealedTally;

class WordTally {
public:
    explicit WordTally(const WordKeys &keys = WordKeys::random(), HomeBits homes = HomeBits::High);

    const WordKeys &keys() const { return hashKeys; }
    // The entry where the search for a tag starts, to fetch before the word is added.
    const WordEntry *home(quint32 tag) const { return table.home(tag); }
    WordTable::Homes homes() const { return table.homes(); }

    // Counts a batch of size pending words, at most batchSize, which stand for occurrences
    // occurrences (more than size where some words stand for several).
    void countBatch(PendingWord *words, int size, qint64 occurrences);
    // Adds the size pending words to their entries, or to new ones while the tally holds fewer
    // than room words. The words that found no room are moved to the front of words, in their
    // order; returns how many they are. Their occurrences are not counted (see countBatch).
    int add(PendingWord *words, int size, std::size_t room = std::numeric_limits<std::size_t>::max());
    // Adds occurrences to the number of words counted.
    void addOccurrences(qint64 occurrences) { counted += occurrences; }

    qint64 total() const { return counted; }
    std::size_t distinct() const { return table.used(); }
    // Notes that a word holds a lone surrogate, which the reports order and print apart.
    void noteLoneSurrogate() { loneSurrogates = true; }

    // Calls visit(entry) for each of the tally's words, from the share of its table that a thread
    // begins at (see WordTable: the blocks of a tally's table are those of the hash space).
    template <typename Visit>
    void forEachWord(int fromShare, int shares, Visit &&visit) const
    {
        const int blocks = table.blockCount();
        const auto start = int(shareStart(std::size_t(blocks), fromShare, shares));
        const auto each = [&](const WordEntry &entry, quint32) { visit(entry); };
        forEachUsedEntry(table, start, blocks, each);
        forEachUsedEntry(table, 0, start, each);
    }
    // Forgets every word, keeping the room for those to come.
    void clear();

private:
    friend class SealedTally;
    WordKeys hashKeys;
    WordTable table;
    LongWords longWords;
    qint64 counted = 0;
    bool loneSurrogates = false;
};

// The words of a finished count and their counts: the tables of one or more tallies, whose words
// are their entries with a count (one merged into another's has none), which no longer change.
class SealedTally {
public:
    SealedTally() = default;
    // Seals tallies whose words are distinct, such as the parts of a shared tally, or a tally and
    // one merged into it, and which counted total words in all.
    SealedTally(std::vector<WordTally> tallies, qint64 total);
    explicit SealedTally(WordTally tally);

    qint64 total() const { return counted; }
    qint64 distinct() const { return distinctWords; }
    bool holdsLoneSurrogates() const { return loneSurrogates; }

    // The words of share share of shares of the tables' blocks, in memory order:
    // visit(entry, record) for each, with its record (see entry).
    template <typename Visit>
    void forEachWord(int share, int shares, Visit &&visit) const
    {
        std::size_t all = 0;
        for (const Part &part : parts)
            all += std::size_t(part.table.blockCount());
        const std::size_t begin = shareStart(all, share, shares);
        const std::size_t end = shareStart(all, share + 1, shares);
        std::size_t first = 0; // the first block of a part, counting those of the parts before
        for (std::size_t part = 0; part < parts.size(); ++part) {
            const WordTable &table = parts[part].table;
            const auto blocks = std::size_t(table.blockCount());
            const std::size_t from = qBound(first, begin, first + blocks) - first;
            const std::size_t to = qBound(first, end, first + blocks) - first;
            forEachUsedEntry(table, int(from), int(to), [&](const WordEntry &entry, quint32 record) {
                if (entry.occurrences != 0)
                    visit(entry, quint32(part << partShift) | record);
            });
            first += blocks;
        }
    }
    std::size_t wordsInShare(int share, int shares) const;
    // The entry of a word by its record, a number that names it for as long as the tally lives.
    const WordEntry &entry(quint32 record) const
    {
        return parts[record >> partShift].table.entry(record & ((1u << partShift) - 1));
    }

    // Two tallies that count with the same keys, sealed together, merged on up to threads
    // threads: a word both hold is counted in first's entry, and second's entry of it keeps no
    // count.
    static SealedTally merged(WordTally first, WordTally second, int threads);

private:
    // A record is the number of its table, of its block there and of its entry there.
    static constexpr int partShift = WordTable::indexBits;
    static constexpr std::size_t maxParts = std::size_t(1) << (32 - partShift);
    struct Part {
        WordTable table;
        LongWords longWords;
    };
    std::vector<Part> parts;
    qint64 counted = 0;
    qint64 distinctWords = 0;
    bool loneSurrogates = false;
};
