// The reports: the order of the words, their lines, and writing them on every core.

#include "counting/report/reports.h"

#include "counting/base/introsort.h"
#include "counting/base/workerpool.h"
#include "counting/report/blockwriter.h"
#include "counting/report/wordorder.h"
#include "counting/tally/tally.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace {

// The most bytes that the line of a word can take: its bytes, the count, the parentheses, the
// space and the line feed.
qsizetype lineBound(qsizetype length)
{
    return length + 32;
}

// A word of a listing: its bytes.
struct Word {
    const char *bytes;
    qsizetype length;
};

// Writes the line of a word at out, which has room for lineBound of its length; returns its end.
char *putLine(char *out, Word word, qint64 count, bool sortByWord, bool loneSurrogates)
{
    const auto putCount = [count](char *at) { return std::to_chars(at, at + 24, count).ptr; };
    if (sortByWord) {
        out = putWord(out, word.bytes, word.length, loneSurrogates);
        *out++ = ' ';
        *out++ = '(';
        out = putCount(out);
        *out++ = ')';
    } else {
        *out++ = '(';
        out = putCount(out);
        *out++ = ')';
        *out++ = ' ';
        out = putWord(out, word.bytes, word.length, loneSurrogates);
    }
    *out++ = '\n';
    return out;
}

// Writes the line of a word too long for a block: the word in pieces, the rest of the line as
// putLine makes it for an empty word ("(count) " and the line feed, or " (count)" and it).
void writeLongLine(BlockWriter &writer, Word word, qint64 count, bool sortByWord, bool loneSurrogates)
{
    char rest[40];
    const qsizetype restSize = putLine(rest, {"", 0}, count, sortByWord, false) - rest;
    if (!sortByWord)
        writer.append(rest, restSize - 1);
    writer.appendWord(word.bytes, word.length, loneSurrogates);
    writer.append(sortByWord ? rest : rest + restSize - 1, sortByWord ? restSize : 1);
    writer.flush();
}

// The lines of a listing are formatted into blocks of this size, one for each thread; a line
// longer than a block is written on its own.
constexpr qsizetype formatBlockSize = 1 << 20;
// The records a thread formats at a time: listings shorter than four runs are formatted on one
// thread.
constexpr std::size_t formatRun = 1 << 14;

// Blocks for threads threads, or for as many as memory allows, at least one.
std::vector<std::unique_ptr<char[]>> formatBlocks(int threads)
{
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(std::size_t(threads));
    try {
        for (int i = 0; i < threads; ++i)
            blocks.emplace_back(new char[std::size_t(formatBlockSize)]);
    } catch (const std::bad_alloc &) {
        if (blocks.empty())
            throw;
    }
    return blocks;
}

// How far ahead the lines fetch what they read, which lies in no memory order: the entries
// linesAhead lines ahead, and the bytes of a longer word, which lie apart from its entry, half
// as far, where the entry says where they are and is then likely to have arrived.
constexpr std::size_t linesAhead = 16;
constexpr std::size_t bytesAhead = linesAhead / 2;

// Fetches the bytes of a longer word, up to its first 256: a word's later cache lines are read
// as soon as its first.
void fetchBytes(const char *bytes, qsizetype length)
{
    const qsizetype size = qMin<qsizetype>(length, 256);
    for (qsizetype at = 0; at < size; at += 64)
        prefetch(bytes + at);
    prefetch(bytes + size - 1);
}

// The lines of the ranked listing: records with their counts, in order.
struct RankedLines {
    const SealedTally &tally;
    const LargeVector<WordCount> &records;
    std::size_t size() const { return records.size(); }
    Word word(std::size_t i) const
    {
        const WordEntry &entry = tally.entry(records[i].record);
        return {entry.bytes(), qsizetype(entry.length)};
    }
    qint64 count(std::size_t i) const { return records[i].occurrences; }
    // Fetches what the lines after line i, up to end, will read.
    void fetchAhead(std::size_t i, std::size_t end) const
    {
        if (i + linesAhead < end)
            prefetch(&tally.entry(records[i + linesAhead].record));
        if (i + bytesAhead < end) {
            const WordEntry &ahead = tally.entry(records[i + bytesAhead].record);
            if (ahead.length > shortWordLength)
                fetchBytes(ahead.bytes(), ahead.length);
        }
    }
};

// The lines of the alphabetical listing: the words in order, each with its bytes, so that only
// the count is read from its entry.
struct AlphabeticalLines {
    const SealedTally &tally;
    const LargeVector<WordRef> &words;
    std::size_t size() const { return words.size(); }
    Word word(std::size_t i) const { return {words[i].bytes, qsizetype(words[i].length)}; }
    qint64 count(std::size_t i) const { return tally.entry(words[i].record).occurrences; }
    void fetchAhead(std::size_t i, std::size_t end) const
    {
        if (i + linesAhead < end)
            prefetch(&tally.entry(words[i + linesAhead].record));
        if (i + bytesAhead < end && words[i + bytesAhead].length > shortWordLength)
            fetchBytes(words[i + bytesAhead].bytes, qsizetype(words[i + bytesAhead].length));
    }
};

// Prints the lines in order. Lines are formatted on every thread into blocks of their own, each
// thread a run of lines at a time, and the blocks written in order; a thread stops before a line
// that its block has no room for, and what follows it is formatted again in the next round.
// Everything is taken before the first line: the blocks, the threads, the step.
template <typename Lines>
void printLines(BlockWriter &writer, const Lines &lines, bool sortByWord, bool loneSurrogates, int threads)
{
    const std::size_t size = lines.size();
    threads = size < 4 * formatRun ? 1 : qBound(1, threads, poolThreads());
    const std::vector<std::unique_ptr<char[]>> blocks = formatBlocks(threads);
    threads = int(blocks.size());
    std::vector<qsizetype> used(std::size_t(threads), 0);
    std::vector<std::size_t> done(std::size_t(threads), 0);
    std::size_t first = 0;
    const std::function<void(int)> format = [&](int t) {
        const std::size_t begin = qMin(size, first + std::size_t(t) * formatRun);
        const std::size_t end = qMin(size, begin + formatRun);
        char *out = blocks[std::size_t(t)].get();
        char *const limit = out + formatBlockSize;
        std::size_t i = begin;
        for (; i < end; ++i) {
            lines.fetchAhead(i, end);
            const Word word = lines.word(i);
            if (lineBound(word.length) > limit - out)
                break;
            out = putLine(out, word, lines.count(i), sortByWord, loneSurrogates);
        }
        used[std::size_t(t)] = out - blocks[std::size_t(t)].get();
        done[std::size_t(t)] = i - begin;
    };
    while (first < size && !writer.failed()) {
        if (threads == 1)
            format(0);
        else
            runOnThreads(threads, format);
        std::size_t next = first;
        for (int t = 0; t < threads; ++t) {
            const std::size_t begin = first + std::size_t(t) * formatRun;
            if (begin >= size)
                break;
            writer.write(blocks[std::size_t(t)].get(), used[std::size_t(t)]);
            next = begin + done[std::size_t(t)];
            if (done[std::size_t(t)] < qMin(formatRun, size - begin))
                break; // the rest of this round is formatted again
        }
        if (next == first) { // a line longer than a block
            writeLongLine(writer, lines.word(next), lines.count(next), sortByWord, loneSurrogates);
            ++next;
        }
        first = next;
    }
    writer.flush();
}

// How many of up to threads threads the steps of a listing of words words run on: a thread for
// fewer than 8,192 words costs more than it saves.
int listingThreads(qint64 words, int threads)
{
    return int(qBound<qint64>(1, words >> 13, qint64(qMax(1, threads))));
}

// The tally's words in character-code order, each with its bytes and record, sorted on up to
// threads threads into entries, which has room for the tally's distinct words.
void putWordsInOrder(const SealedTally &tally, WordRef *entries, int threads)
{
    // Each thread takes a share of the tables and the same share of the entries, in order.
    threads = listingThreads(tally.distinct(), threads);
    std::vector<std::size_t> firstEntry(std::size_t(threads) + 1, 0);
    runOnThreads(threads, [&](int share) { firstEntry[std::size_t(share) + 1] = tally.wordsInShare(share, threads); });
    for (int share = 0; share < threads; ++share)
        firstEntry[std::size_t(share) + 1] += firstEntry[std::size_t(share)];
    Q_ASSERT(firstEntry.back() == std::size_t(tally.distinct()));
    runOnThreads(threads, [&](int share) {
        WordRef *out = entries + firstEntry[std::size_t(share)];
        tally.forEachWord(share, threads, [&](const WordEntry &entry, quint32 record) {
            *out++ = {entry.bytes(), entry.length, record};
        });
    });
    sortWords(entries, std::size_t(tally.distinct()), threads, tally.holdsLoneSurrogates());
}

LargeVector<WordRef> wordsInOrder(const SealedTally &tally, int threads)
{
    LargeVector<WordRef> entries(std::size_t(tally.distinct()));
    putWordsInOrder(tally, entries.data(), threads);
    return entries;
}

} // namespace

bool compareByOccurrences(const WordCount &a, const WordCount &b)
{
    return a.occurrences > b.occurrences;
}

LargeVector<WordCount> alphabeticalRecords(const SealedTally &tally, int threads)
{
    // The words are put in order in the records' own memory, each entry then made the record in
    // its place: a second array of that size would take as many pages again.
    static_assert(sizeof(WordRef) == sizeof(WordCount), "an entry is made the record in its place");
    static_assert(alignof(WordCount) % alignof(WordRef) == 0, "a record's place can hold an entry");
    static_assert(std::is_trivially_destructible<WordRef>::value, "an entry ends without a destructor");
    static_assert(std::is_trivially_destructible<WordCount>::value, "a record ends without a destructor");
    const std::size_t size = std::size_t(tally.distinct());
    LargeVector<WordCount> records(size);
    std::uninitialized_default_construct_n(reinterpret_cast<WordRef *>(records.data()), size);
    WordRef *const entries = std::launder(reinterpret_cast<WordRef *>(records.data()));
    putWordsInOrder(tally, entries, threads);
    threads = listingThreads(qint64(size), threads);
    runOnThreads(threads, [&](int share) {
        constexpr std::size_t fetchAhead = 16;
        const std::size_t begin = shareStart(size, share, threads);
        const std::size_t end = shareStart(size, share + 1, threads);
        for (std::size_t i = begin; i < end; ++i) {
            if (i + fetchAhead < end)
                prefetch(&tally.entry(entries[i + fetchAhead].record));
            const quint32 record = entries[i].record;
            ::new (static_cast<void *>(&records[i])) WordCount{tally.entry(record).occurrences, record};
        }
    });
    return records;
}

void rankRecords(LargeVector<WordCount> &records, int threads)
{
    // std::sort's order by count alone, over the records in alphabetical order, with no second
    // key: ties keep their alphabetical order in runs of up to sixteen records and come out in
    // the order the introsort's partitioning leaves them beyond that. Users' scripts see that
    // order, so a stable sort, a tie-breaker or another sort would change the output;
    // parallelIntrosort makes std::sort's own steps.
    // As a lambda, which the steps inline: through a pointer, every comparison was a call.
    const auto moreOccurrences = [](const WordCount &a, const WordCount &b) { return compareByOccurrences(a, b); };
    parallelIntrosort(records.begin(), records.end(), moreOccurrences, threads);
}

void printReport(QIODevice &out, const SealedTally &tally, bool sortByWord, bool countOnly, int threads)
{
    BlockWriter writer(out);
    if (countOnly) {
        char line[64];
        char *end = std::to_chars(line, line + 24, tally.total()).ptr;
        end = std::copy_n(" (", 2, end);
        end = std::to_chars(end, end + 24, tally.distinct()).ptr;
        end = std::copy_n(")\n", 2, end);
        writer.write(line, end - line);
        return;
    }
    const bool lone = tally.holdsLoneSurrogates();
    if (sortByWord) {
        const LargeVector<WordRef> words = wordsInOrder(tally, threads);
        printLines(writer, AlphabeticalLines{tally, words}, true, lone, threads);
        return;
    }
    LargeVector<WordCount> records = alphabeticalRecords(tally, threads);
    rankRecords(records, threads);
    printLines(writer, RankedLines{tally, records}, false, lone, threads);
}
