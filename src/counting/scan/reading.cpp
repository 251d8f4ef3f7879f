// The drivers of a count: which way a file is read, and the loops that read it.

#include "counting/scan/reading.h"

#include "counting/base/workerpool.h"
#include "counting/scan/decoding.h"
#include "counting/scan/textcounter.h"
#include "counting/scan/wordscan.h"
#include "counting/tally/sharedtally.h"
#include "platform/system.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

// Feeds the counter what read(data, size) delivers, a chunk at a time, until read returns 0.
// read returns how many bytes it put at data, at most size, or -1 on an error. Returns false on
// an error.
template <typename Read>
bool feedBytes(TextCounter &counter, int chunkSize, Read &&read)
{
    // Room for a chunk and what is read past the end of a word.
    const qsizetype size = qMax(chunkSize, 1);
    std::vector<char> bytes(std::size_t(size + wordPadding));
    for (;;) {
        const qint64 n = read(bytes.data(), qint64(size));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        counter.addBytes(bytes.data(), qsizetype(n));
    }
    counter.endText();
    return true;
}

// Reads bytes from the device until size are read or it ends; -1 on an error.
qint64 readFully(QIODevice &input, char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 n = input.read(data + done, size - done);
        if (n < 0 || Decoding::readFailed(input))
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// How the reads of a file's bytes went: all read, ended before the last (the file is shorter
// than it was, or says it is longer than it is), or failed.
enum class Reads { Whole, EndedEarly, Failed };

// Counts the bytes [begin, end) of the file on this thread into counter.
Reads tallyRange(TextCounter &counter, const QFile &file, qint64 begin, qint64 end)
{
    qint64 offset = begin;
    bool cutShort = false;
    const bool read = feedBytes(counter, readChunkSize, [&](char *data, qint64 size) -> qint64 {
        const qint64 wanted = qMin(size, end - offset);
        const qint64 n = System::readAt(file, data, wanted, offset);
        cutShort |= n >= 0 && n < wanted;
        offset += qMax<qint64>(n, 0);
        return n;
    });
    if (!read)
        return Reads::Failed;
    return cutShort ? Reads::EndedEarly : Reads::Whole;
}

// Where a part's range starts: after the first space or line feed of the bytes [begin, end) of
// the file; -1 if they hold none, -2 if they could not be read.
qint64 firstCut(const QFile &file, qint64 begin, qint64 end)
{
    char bytes[1 << 14]; // a part's reach, for one read
    for (qint64 offset = begin; offset < end;) {
        const qint64 n = System::readAt(file, bytes, qMin<qint64>(sizeof bytes, end - offset), offset);
        if (n < 0)
            return -2;
        if (n == 0)
            break;
        const qsizetype separator = WordScan::firstSeparator(bytes, qsizetype(n));
        if (separator < n)
            return offset + separator + 1;
        offset += n;
    }
    return -1;
}

} // namespace

void tallyWords(WordTally &tally, QStringView text)
{
    TextCounter counter(tally, false);
    counter.addText(text.data(), text.size());
    counter.endText();
}

bool tallyText(WordTally &tally, QIODevice &input, int chunkSize)
{
    // The bytes are decoded here rather than by the device, whose text mode would drop carriage
    // returns before decoding, which QTextStream does after it.
    input.setTextModeEnabled(false);
    QByteArray head(4, Qt::Uninitialized);
    const qint64 headSize = readFully(input, head.data(), head.size());
    if (headSize < 0)
        return false;
    head.resize(int(headSize));
    if (Decoding::startsWide(head.constData(), head.size())) {
        TextCounter counter(tally, false);
        const bool read = Decoding::readWideText(input, head, qMax(chunkSize / 2, 1), [&](const QString &text) {
            counter.addText(text.constData(), text.size());
        });
        counter.endText();
        return read;
    }
    TextCounter counter(tally, true);
    qsizetype replayed = 0;
    return feedBytes(counter, chunkSize, [&](char *data, qint64 size) -> qint64 {
        if (replayed < head.size()) {
            const qsizetype n = qMin<qsizetype>(qsizetype(size), head.size() - replayed);
            std::memcpy(data, head.constData() + replayed, std::size_t(n));
            replayed += n;
            return n;
        }
        return readFully(input, data, size);
    });
}

namespace {

// The ranges of a file as threads take them to count: each takes the next range that no thread has
// taken until none is left, so that a thread whose ranges are slower to count (more distinct
// words, or a processor that is busy with other work) takes fewer of them; none is taken once a
// read has failed.
class RangeQueue {
public:
    RangeQueue(const QFile &rangesOf, qint64 fileSize, const std::vector<qint64> &rangeStarts)
        : file(rangesOf), size(fileSize), starts(rangeStarts)
    {
    }
    // Counts the ranges this thread takes, each with the counter that counterFor(startsFile) makes.
    template <typename CounterFor>
    void countTaken(CounterFor &&counterFor)
    {
        const int ranges = int(starts.size());
        for (int i = next++; ok && i < ranges; i = next++) {
            const qint64 end = i + 1 < ranges ? starts[std::size_t(i) + 1] : size;
            TextCounter counter = counterFor(i == 0);
            if (tallyRange(counter, file, starts[std::size_t(i)], end) != Reads::Whole)
                ok = false;
        }
    }
    // Whether every range was read whole.
    bool allRead() const { return ok; }

private:
    const QFile &file;
    const qint64 size;
    const std::vector<qint64> &starts;
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
};

// Two threads count best each into a tally of its own, as one thread would, with the same keys:
// the second's words are looked up in the first's once, at the end, where the shared tally's
// threads route every word they do not keep, and hand over those they keep. Its memory is at most
// twice one thread's, which a shared tally bounds for more threads.
bool tallyPair(SealedTally &sealed, const QFile &file, qint64 size, const std::vector<qint64> &starts)
{
    const WordKeys keys = WordKeys::random();
    WordTally tallies[2] = {WordTally(keys), WordTally(keys)};
    RangeQueue queue(file, size, starts);
    runOnThreads(2, [&](int thread) {
        queue.countTaken([&](bool startsFile) { return TextCounter(tallies[thread], startsFile); });
    });
    if (!queue.allRead())
        return false;
    sealed = SealedTally::merged(std::move(tallies[0]), std::move(tallies[1]), 2);
    return true;
}

} // namespace

bool tallyRanges(SealedTally &sealed, const QFile &file, qint64 size, const std::vector<qint64> &starts, int threads)
{
    threads = qBound(1, threads, int(starts.size()));
    if (threads == 2)
        return tallyPair(sealed, file, size, starts);
    SharedTally shared(threads);
    RangeQueue queue(file, size, starts);
    runOnThreads(threads, [&](int) {
        WordRouter router(shared);
        queue.countTaken([&](bool startsFile) {
            return TextCounter(
                    router.ownTally(),
                    [&](PendingWord *batch, int words, qint64 occurrences) { router.add(batch, words, occurrences); },
                    startsFile);
        });
        router.handOver();
    });
    if (!queue.allRead())
        return false;
    sealed = sealShared(shared);
    return true;
}

std::vector<qint64> rangeParts(qint64 size, int threads)
{
    // Parts that shrink towards the end let the threads end together, where parts of one size
    // left the last of them counting alone. 256 MiB is cut into 34 parts for two threads, 147 for
    // 15.
    constexpr qint64 least = qint64(1) << 20;
    const qint64 quarters = 4 * qint64(qMax(threads, 1));
    std::vector<qint64> parts;
    for (qint64 begin = 0; begin < size; begin += qMax(least, (size - begin) / quarters))
        parts.push_back(begin);
    return parts;
}

std::vector<qint64> cutAtSeparators(const QFile &file, qint64 size, const std::vector<qint64> &parts)
{
    // Each part is searched no further than its first 16 KiB, one read: a file with few
    // separators or none, such as minified data, is not read once more before it is counted,
    // which drops what is never a word at the speed of memory.
    constexpr qint64 reach = qint64(1) << 14;
    if (parts.size() < 2)
        return {0};
    std::vector<qint64> cuts(parts.size(), -1);
    const auto search = [&](std::size_t part) {
        const qint64 end = part + 1 < parts.size() ? parts[part + 1] : size;
        cuts[part] = firstCut(file, parts[part], qMin(parts[part] + reach, end));
    };
    // On this thread until a part is cut (or a read fails): a file that cannot be cut is then
    // counted on one thread, and starts none for this. The rest at once, so that a file on a
    // disk or a network that is slow to seek waits for their reads together.
    std::size_t searched = 1;
    while (searched < parts.size()) {
        search(searched);
        if (cuts[searched++] != -1)
            break;
    }
    runOnThreads(int(parts.size() - searched), [&](int i) { search(searched + std::size_t(i)); });
    std::vector<qint64> starts{0};
    for (std::size_t part = 1; part < parts.size(); ++part) {
        if (cuts[part] == -2)
            return {};
        if (cuts[part] >= 0 && cuts[part] < size)
            starts.push_back(cuts[part]);
    }
    return starts;
}

int countingThreads(qint64 size)
{
    // A thread for less than this costs more to start and merge than it saves.
    constexpr qint64 bytesPerThread = qint64(4) << 20;
    return int(qBound<qint64>(1, size / bytesPerThread, qint64(System::availableProcessors())));
}

namespace {

// Counts a text that is not read in ranges.
bool tallyStream(SealedTally &sealed, QIODevice &input)
{
    WordTally tally;
    const bool read = tallyText(tally, input);
    sealed = SealedTally(std::move(tally));
    return read;
}

// Counts the first size bytes of a regular file: in ranges if it is large, else on this thread;
// a file with a wide byte-order mark through QTextStream, to its end. Returns how the reads went.
Reads tallyRegularFile(SealedTally &sealed, QFile &file, qint64 size)
{
    const auto whole = [](bool read) { return read ? Reads::Whole : Reads::Failed; };
    const int threads = countingThreads(size);
    char head[4];
    const qint64 headSize = System::readAt(file, head, sizeof head, 0);
    if (headSize < 0)
        return Reads::Failed;
    if (Decoding::startsWide(head, headSize))
        return whole(tallyStream(sealed, file));
    const std::vector<qint64> starts =
            threads > 1 ? cutAtSeparators(file, size, rangeParts(size, threads)) : std::vector<qint64>{0};
    if (starts.empty())
        return Reads::Failed;
    if (starts.size() > 1) {
        try {
            return whole(tallyRanges(sealed, file, size, starts, threads));
        } catch (const std::bad_alloc &) {
            // The threads' buckets and the parts' tables take more than one tally; one thread
            // may still have room.
            sealed = SealedTally();
        }
    }
    WordTally tally;
    TextCounter counter(tally, true);
    const Reads read = tallyRange(counter, file, 0, size);
    sealed = SealedTally(std::move(tally));
    return read;
}

} // namespace

bool tallyInput(SealedTally &sealed, QIODevice &input)
{
    auto *file = qobject_cast<QFile *>(&input);
    const System::FileState opened = file ? System::fileState(*file) : System::FileState();
    // The files of the kernel's pseudo file systems say they hold nothing (/proc) or a page
    // (/sys), whatever they hold: a regular file of no size is read to its end, and so is one
    // whose reads end before its size while it stays as it was (a read that fails is no such
    // end).
    if (!opened.isRegular() || file->pos() != 0 || opened.size == 0)
        return tallyStream(sealed, input);
    const Reads read = tallyRegularFile(sealed, *file, opened.size);
    const System::FileState now = System::fileState(*file);
    if (read == Reads::EndedEarly && now == opened && file->seek(0))
        return tallyStream(sealed, input);
    return read == Reads::Whole && (now.size > opened.size || now == opened);
}
