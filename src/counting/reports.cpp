#include "counting/reports.h"

#include <QIODevice>

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

namespace {

// A word as the alphabetical sort sees it: its first six code units as integers, so that most
// comparisons are of integers, and its record for the rest. Sixteen bytes, like a WordCount, so
// that sorting millions of words moves little memory.
struct SortEntry {
    quint64 first; // code units 0 to 3, most significant first, zeros after the word's end
    quint32 second; // 4 and 5
    quint32 record;
};

SortEntry sortEntry(QStringView word, quint32 record)
{
    const auto unit = [&](qsizetype i) { return quint64(i < word.size() ? word[i].unicode() : 0u); };
    return {(unit(0) << 48) | (unit(1) << 32) | (unit(2) << 16) | unit(3), quint32((unit(4) << 16) | unit(5)), record};
}

struct AlphabeticalOrder {
    const WordTally &tally;
    bool operator()(const SortEntry &a, const SortEntry &b) const
    {
        if (a.first != b.first)
            return a.first < b.first;
        if (a.second != b.second)
            return a.second < b.second;
        // Rare on most texts: the words agree in their first six code units, or in as many as
        // they have (the rest of the key then being NULs or padding alike).
        const QStringView x = recordWord(wordRecord(tally, a.record));
        const QStringView y = recordWord(wordRecord(tally, b.record));
        return std::lexicographical_compare(x.utf16(), x.utf16() + x.size(), y.utf16(), y.utf16() + y.size());
    }
};

// How far ahead a loop over records in no memory order fetches them.
constexpr std::size_t fetchAhead = 16;

// Sorts [begin, end) on up to threads threads: partitioned around a sampled pivot, each part on a
// thread of its own, down to one part per thread.
void parallelSort(SortEntry *begin, SortEntry *end, const AlphabeticalOrder &order, int threads)
{
    const std::ptrdiff_t size = end - begin;
    if (threads <= 1 || size < (1 << 13)) {
        std::sort(begin, end, order);
        return;
    }
    SortEntry sample[15];
    for (int i = 0; i < 15; ++i)
        sample[i] = begin[size / 16 * (i + 1)];
    std::sort(sample, sample + 15, order);
    const SortEntry pivot = sample[7];
    SortEntry *middle = std::partition(begin, end, [&](const SortEntry &e) { return order(e, pivot); });
    if (middle == begin) // the pivot is the least: split off everything equal to it
        middle = std::partition(begin, end, [&](const SortEntry &e) { return !order(pivot, e); });
    runOnThreads(2, [&](int part) {
        if (part == 0)
            parallelSort(begin, middle, order, threads / 2);
        else
            parallelSort(middle, end, order, threads - threads / 2);
    });
}

// The most bytes that the line of a word can take: three for each of its code units, the count,
// the parentheses, the space and the line feed.
qsizetype lineBound(QStringView word)
{
    return 3 * word.size() + 32;
}

// Writes the UTF-8 bytes of text at out, which has room for three bytes a code unit; returns
// their end. ASCII is copied as it is.
char *putWord(char *out, QStringView text)
{
    const auto *units = text.utf16();
    if (std::all_of(units, units + text.size(), [](char16_t c) { return c < 0x80; }))
        return std::copy(units, units + text.size(), out);
    const QByteArray utf8 = text.toUtf8();
    return std::copy(utf8.constData(), utf8.constData() + utf8.size(), out);
}

// Writes the line of a record at out, which has room for lineBound(word) bytes; returns its end.
char *putLine(char *out, QStringView word, qint64 count, bool sortByWord)
{
    const auto putCount = [count](char *at) { return std::to_chars(at, at + 24, count).ptr; };
    if (sortByWord) {
        out = putWord(out, word);
        *out++ = ' ';
        *out++ = '(';
        out = putCount(out);
        *out++ = ')';
    } else {
        *out++ = '(';
        out = putCount(out);
        *out++ = ')';
        *out++ = ' ';
        out = putWord(out, word);
    }
    *out++ = '\n';
    return out;
}

// The report's bytes, gathered into blocks before they are written.
struct Writer {
    explicit Writer(QIODevice &out) : out(out) { buffer.reserve(2 * capacity); }
    // A block is written once it holds capacity bytes; nothing appended at once is longer than
    // that, so the buffer never grows beyond what is reserved here.
    static constexpr int capacity = 1 << 16;
    void append(const char *bytes, qsizetype size)
    {
        buffer.append(bytes, int(size));
        if (buffer.size() >= capacity)
            flush();
    }
    // The word's UTF-8 bytes, converted in pieces no longer than a quarter of a block, so that
    // even a huge word needs no large buffer.
    void appendWord(QStringView word)
    {
        constexpr qsizetype piece = capacity / 4;
        qsizetype from = 0;
        while (from < word.size()) {
            qsizetype to = qMin(word.size(), from + piece);
            if (to < word.size() && word[to - 1].isHighSurrogate())
                --to; // a surrogate pair stays together
            const QStringView part = word.mid(from, to - from);
            const qsizetype at = buffer.size();
            buffer.resize(int(at + 3 * part.size()));
            buffer.resize(int(putWord(buffer.data() + at, part) - buffer.constData()));
            if (buffer.size() >= capacity)
                flush();
            from = to;
        }
    }
    void flush()
    {
        write(buffer.constData(), buffer.size());
        buffer.resize(0);
    }
    // Writes bytes at once, after what is gathered.
    void write(const char *bytes, qsizetype size)
    {
        if (!buffer.isEmpty() && bytes != buffer.constData())
            flush();
        if (size > 0 && !failed)
            failed = out.write(bytes, size) != size;
    }

    QIODevice &out;
    QByteArray buffer;
    bool failed = false; // the rest is not written: the reader is gone or the disk is full
};

// Writes the line of a word too long for a block: the word in pieces, the rest of the line as
// putLine makes it for an empty word ("(count) " and the line feed, or " (count)" and it).
void writeLongLine(Writer &writer, QStringView word, qint64 count, bool sortByWord)
{
    char rest[40];
    const qsizetype restSize = putLine(rest, QStringView(), count, sortByWord) - rest;
    if (!sortByWord)
        writer.append(rest, restSize - 1);
    writer.appendWord(word);
    writer.append(sortByWord ? rest : rest + restSize - 1, sortByWord ? restSize : 1);
    writer.flush();
}

// Prints the lines of the records in order. Lines are formatted on every thread into blocks of
// their own, each thread a run of records at a time, and the blocks written in order; a thread
// stops before a line that its block has no room for, and what follows it is formatted again in
// the next round. A line longer than a block is written on its own. The blocks are taken before
// the first line.
void printLines(Writer &writer, const WordTally &tally, const LargeVector<WordCount> &records, bool sortByWord,
                int threads)
{
    constexpr qsizetype blockSize = 1 << 20;
    constexpr std::size_t run = 16384;
    const std::size_t size = records.size();
    threads = size < 4 * run ? 1 : qMax(1, threads);
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < threads; ++i)
        blocks.emplace_back(new char[std::size_t(blockSize)]);
    std::vector<qsizetype> used(std::size_t(threads), 0);
    std::vector<std::size_t> done(std::size_t(threads), 0);
    const auto wordOf = [&](std::size_t i) { return recordWord(wordRecord(tally, records[i].record)); };
    std::size_t next = 0;
    while (next < size && !writer.failed) {
        const std::size_t first = next;
        runOnThreads(threads, [&](int t) {
            const std::size_t begin = qMin(size, first + std::size_t(t) * run);
            const std::size_t end = qMin(size, begin + run);
            char *out = blocks[std::size_t(t)].get();
            char *const limit = out + blockSize;
            std::size_t i = begin;
            for (; i < end; ++i) {
                if (i + fetchAhead < end)
                    prefetchRecord(tally, records[i + fetchAhead].record);
                const QStringView word = wordOf(i);
                if (lineBound(word) > limit - out)
                    break;
                out = putLine(out, word, records[i].occurrences, sortByWord);
            }
            used[std::size_t(t)] = out - blocks[std::size_t(t)].get();
            done[std::size_t(t)] = i - begin;
        });
        for (int t = 0; t < threads; ++t) {
            const std::size_t begin = first + std::size_t(t) * run;
            if (begin >= size)
                break;
            writer.write(blocks[std::size_t(t)].get(), used[std::size_t(t)]);
            next = begin + done[std::size_t(t)];
            if (done[std::size_t(t)] < qMin(run, size - begin))
                break; // the rest of this round is formatted again
        }
        if (next == first) { // a line longer than a block
            writeLongLine(writer, wordOf(next), records[next].occurrences, sortByWord);
            ++next;
        }
    }
    writer.flush();
}

} // namespace

bool compareByOccurrences(const WordCount &a, const WordCount &b)
{
    return a.occurrences > b.occurrences;
}

LargeVector<WordCount> alphabeticalRecords(WordTally &tally, int threads)
{
    LargeVector<SortEntry> entries(std::size_t(tally.distinct));
    // Each thread takes a part of the table and the same share of the entries, in table order.
    threads = int(qBound<qint64>(1, tally.distinct >> 13, qint64(qMax(1, threads))));
    std::vector<std::size_t> firstEntry(std::size_t(threads) + 1, 0);
    const std::size_t tableSize = tally.table.size();
    const auto partEnd = [&](int part) { return tableSize * std::size_t(part) / std::size_t(threads); };
    runOnThreads(threads, [&](int part) {
        firstEntry[std::size_t(part) + 1] = std::size_t(std::count_if(
                tally.table.begin() + qsizetype(partEnd(part)), tally.table.begin() + qsizetype(partEnd(part + 1)),
                [](quint64 slot) { return slot != 0; }));
    });
    for (int part = 0; part < threads; ++part)
        firstEntry[std::size_t(part) + 1] += firstEntry[std::size_t(part)];
    runOnThreads(threads, [&](int part) {
        const quint64 *table = tally.table.data();
        SortEntry *out = entries.data() + firstEntry[std::size_t(part)];
        const std::size_t end = partEnd(part + 1);
        std::size_t ahead = partEnd(part);
        for (std::size_t i = partEnd(part); i < end; ++i) {
            for (; ahead < end && ahead < i + fetchAhead; ++ahead) {
                if (table[ahead] != 0)
                    prefetchRecord(tally, quint32(table[ahead]) - 1);
            }
            if (table[i] != 0) {
                const quint32 record = quint32(table[i]) - 1;
                *out++ = sortEntry(recordWord(wordRecord(tally, record)), record);
            }
        }
    });
    // The listing needs the room more than the tally needs its table.
    SlotTable().swap(tally.table);
    tally.tableBits = 0;
    parallelSort(entries.data(), entries.data() + entries.size(), AlphabeticalOrder{tally}, threads);
    LargeVector<WordCount> records(entries.size());
    runOnThreads(threads, [&](int part) {
        const std::size_t begin = entries.size() * std::size_t(part) / std::size_t(threads);
        const std::size_t end = entries.size() * std::size_t(part + 1) / std::size_t(threads);
        for (std::size_t i = begin; i < end; ++i) {
            if (i + fetchAhead < end)
                prefetchRecord(tally, entries[i + fetchAhead].record);
            records[i] = {wordRecord(tally, entries[i].record).count, entries[i].record};
        }
    });
    return records;
}

void rankRecords(LargeVector<WordCount> &records)
{
    // std::sort by count alone, over the records in alphabetical order, with no second key: ties
    // keep their alphabetical order in runs of up to sixteen records and come out in the order
    // the introsort's partitioning leaves them beyond that. Users' scripts see that order, so a
    // stable sort, a tie-breaker or a parallel sort would change the output.
    std::sort(records.begin(), records.end(), compareByOccurrences);
}

void printReport(QIODevice &out, WordTally &tally, bool sortByWord, bool countOnly, int threads)
{
    Writer writer(out);
    if (countOnly) {
        char line[64];
        char *end = std::to_chars(line, line + 24, tally.total).ptr;
        end = std::copy_n(" (", 2, end);
        end = std::to_chars(end, end + 24, tally.distinct).ptr;
        end = std::copy_n(")\n", 2, end);
        writer.write(line, end - line);
        return;
    }
    LargeVector<WordCount> records = alphabeticalRecords(tally, threads);
    if (!sortByWord)
        rankRecords(records);
    printLines(writer, tally, records, sortByWord, threads);
}
