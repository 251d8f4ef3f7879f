// Counting words into a tally, a batch at a time, and sealing tallies.
//
// Counting a word of a large vocabulary mostly waits for its entry to arrive from memory, so the
// words of a batch are hashed and their home entries fetched as the batch is made; by the time
// the batch is added, most have arrived.

#include "counting/tally/tally.h"

#include <cstring>
#include <numeric>

namespace {

// Whether entry holds the word of this tag, length and key, whose bytes are at bytes.
bool sameWord(const WordEntry &entry, quint32 tag, quint32 length, const WordKey &key, const char *bytes)
{
    if (entry.tag != tag || entry.length != length)
        return false;
    if (length <= shortWordLength)
        return entry.key == key;
    return entry.key.first == key.first && std::memcmp(entry.bytes(), bytes, length) == 0;
}

bool sameWord(const WordEntry &entry, const PendingWord &word)
{
    return sameWord(entry, word.tag, word.length, word.key, word.bytes);
}

bool sameWord(const WordEntry &entry, const WordEntry &other)
{
    return sameWord(entry, other.tag, other.length, other.key, other.bytes());
}

} // namespace

WordTally::WordTally(const WordKeys &keys, HomeBits homes) : hashKeys(keys), table(homes) { }

void WordTally::countBatch(PendingWord *words, int size, qint64 occurrences)
{
    counted += occurrences;
    add(words, size);
}

int WordTally::add(PendingWord *words, int size, std::size_t room)
{
    int left = 0;
    WordTable::Homes homes = table.homes();
    for (int i = 0; i < size; ++i) {
        const PendingWord &word = words[i];
        WordEntry *const found = homes.search(word.tag, [&](const WordEntry &entry) { return sameWord(entry, word); });
        if (!found->isFree()) {
            found->occurrences += word.occurrences;
            continue;
        }
        if (table.used() >= room) {
            words[left++] = word;
            continue;
        }
        WordEntry entry;
        entry.key = word.key;
        entry.length = word.length;
        entry.tag = word.tag;
        entry.occurrences = word.occurrences;
        if (word.length > shortWordLength) {
            const char *const kept = longWords.keep(word.bytes, word.length);
            std::memcpy(&entry.key.second, &kept, sizeof kept);
        }
        table.insertAt(found, entry);
        homes = table.homes(); // the table may have grown
    }
    return left;
}

void WordTally::clear()
{
    table.clear();
    longWords = LongWords();
    counted = 0;
}

SealedTally::SealedTally(std::vector<WordTally> tallies, qint64 total) : counted(total)
{
    Q_ASSERT(tallies.size() <= maxParts);
    for (WordTally &tally : tallies) {
        distinctWords += qint64(tally.distinct());
        loneSurrogates |= tally.loneSurrogates;
        parts.push_back({std::move(tally.table), std::move(tally.longWords)});
    }
}

SealedTally::SealedTally(WordTally tally)
    : counted(tally.total()), distinctWords(qint64(tally.distinct())), loneSurrogates(tally.loneSurrogates)
{
    parts.push_back({std::move(tally.table), std::move(tally.longWords)});
}

std::size_t SealedTally::wordsInShare(int share, int shares) const
{
    std::size_t words = 0;
    forEachWord(share, shares, [&](const WordEntry &, quint32) { ++words; });
    return words;
}

SealedTally SealedTally::merged(WordTally first, WordTally second, int threads)
{
    // Each thread looks up the words of a share of second's blocks in first's table, whose entries
    // are only read, but for the counts of the words found, which are of distinct words. The
    // homes of the words some entries ahead are fetched meanwhile.
    constexpr std::size_t fetchAhead = 16;
    threads = qMax(threads, 1);
    std::vector<std::size_t> found(std::size_t(threads), 0);
    runOnThreads(threads, [&](int share) {
        const auto blocks = std::size_t(second.table.blockCount());
        const auto end = int(shareStart(blocks, share + 1, threads));
        for (auto block = int(shareStart(blocks, share, threads)); block < end; ++block) {
            WordEntry *const entries = second.table.entries(block);
            const std::size_t size = second.table.size(block);
            for (std::size_t i = 0; i < size; ++i) {
                if (i + fetchAhead < size && !entries[i + fetchAhead].isFree())
                    prefetch(first.home(entries[i + fetchAhead].tag));
                WordEntry &word = entries[i];
                if (word.isFree())
                    continue;
                WordEntry *const entry =
                        first.table.search(word.tag, [&](const WordEntry &other) { return sameWord(other, word); });
                if (entry->isFree())
                    continue;
                entry->occurrences += word.occurrences;
                word.occurrences = 0;
                ++found[std::size_t(share)];
            }
        }
    });
    const qint64 total = first.total() + second.total();
    const auto both = qint64(std::accumulate(found.begin(), found.end(), std::size_t(0)));
    std::vector<WordTally> tallies;
    tallies.push_back(std::move(first));
    tallies.push_back(std::move(second));
    SealedTally sealed(std::move(tallies), total);
    sealed.distinctWords -= both;
    return sealed;
}
