#include "counting/reading.h"

#include "counting/base/system.h"
#include "counting/wordrules.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr char utf8Mark[] = "\xef\xbb\xbf";

// True when the first bytes of a file hold a byte-order mark of UTF-16 or UTF-32, which
// QTextStream decodes by; those files are read through it.
bool startsWide(const char *head, qsizetype size)
{
    const auto startsWith = [&](const char *mark, qsizetype length) {
        return size >= length && std::memcmp(head, mark, std::size_t(length)) == 0;
    };
    return startsWith("\xff\xfe", 2) || startsWith("\xfe\xff", 2) || startsWith("\0\0\xfe\xff", 4);
}

bool isContinuation(char c)
{
    return (uchar(c) & 0xc0) == 0x80;
}

// Where bytes may be cut so that decoding the two parts apart gives what decoding them together
// does: after an ASCII byte, before any other byte that is not a continuation, or anywhere past
// four continuation bytes in a row, which no sequence holds.
qsizetype decodableEnd(const char *bytes, qsizetype size)
{
    for (qsizetype i = size - 1; i >= 0 && i >= size - 4; --i) {
        if (!isContinuation(bytes[i]))
            return uchar(bytes[i]) < 0x80 ? i + 1 : i;
    }
    return size >= 4 ? size : 0;
}

// The words of a text that arrives in pieces. Each piece is decoded, appended to what is pending
// of the last one, and counted up to its last separator, so that no word is split; the rest waits
// for the next piece. A pending token that can no longer be a word, because it holds a comma, or a
// tab, vertical tab or form feed with other characters on both sides, is dropped along with the
// rest of it up to the next separator, and white space that trimming will remove is not kept, so
// that text which never separates its tokens (minified data, say) is not kept whole.
struct TextCounter {
    // With shared, the words are handed over to it whenever the tally holds its handOverWords.
    // start: the text begins the file, so a UTF-8 byte-order mark at its start is skipped.
    TextCounter(WordTally &tally, SharedTally *shared, bool start) : tally(tally), shared(shared), start(start) { }

    // Decodes and counts as many of the UTF-8 bytes as can be decoded apart from those that
    // follow, all of them if last, and returns how many; the rest is for the next call.
    qsizetype addBytes(const char *bytes, qsizetype size, bool last);
    // Counts decoded text, carriage returns dropped.
    void addText(const QChar *units, qsizetype size);
    // Counts what is pending as the text's last word.
    void finish();

private:
    void addUtf8(const char *bytes, qsizetype size, bool start);
    void appendUnits(const char16_t *units, qsizetype size, bool dropReturns);
    void countUpTo(qsizetype end);
    void countNew(qsizetype from);
    void watchPending();
    void resetPending();

    WordTally &tally;
    SharedTally *shared;
    bool start; // nothing of the file decoded yet
    std::vector<char16_t> text = std::vector<char16_t>(wordPadding); // pending, then padding
    qsizetype pending = 0;
    bool skipping = false; // dropping the rest of a rejected token
    // What the pending token holds, from watched on.
    qsizetype watched = 0;
    bool seenCharacter = false; // a code unit that trimming keeps
    qsizetype characterEnd = 0; // where the last of them ends
    bool spaceAfterCharacter = false; // a tab, vertical tab or form feed after one
};

void TextCounter::appendUnits(const char16_t *units, qsizetype size, bool dropReturns)
{
    text.resize(std::size_t(pending + size + wordPadding));
    char16_t *out = text.data() + pending;
    out = dropReturns ? std::remove_copy(units, units + size, out, u'\r') : std::copy(units, units + size, out);
    pending = out - text.data();
    std::fill(out, out + wordPadding, u'\0');
}

qsizetype TextCounter::addBytes(const char *bytes, qsizetype size, bool last)
{
    const qsizetype usable = last ? size : decodableEnd(bytes, size);
    addUtf8(bytes, usable, start && usable > 0);
    start = start && usable == 0;
    return usable;
}

void TextCounter::addUtf8(const char *bytes, qsizetype size, bool start)
{
    if (start && size >= 3 && std::memcmp(bytes, utf8Mark, 3) == 0) {
        bytes += 3;
        size -= 3;
    }
    const qsizetype from = pending;
    // QString::fromUtf8 skips a byte-order mark at the start of what it decodes; inside the
    // text, one is a character (U+FEFF) like any other.
    while (size >= 3 && std::memcmp(bytes, utf8Mark, 3) == 0) {
        const char16_t mark = u'\ufeff';
        appendUnits(&mark, 1, false);
        bytes += 3;
        size -= 3;
    }
    const QString decoded = QString::fromUtf8(bytes, int(size));
    appendUnits(reinterpret_cast<const char16_t *>(decoded.utf16()), decoded.size(),
                std::memchr(bytes, '\r', std::size_t(size)) != nullptr);
    countNew(from);
}

void TextCounter::addText(const QChar *units, qsizetype size)
{
    const qsizetype from = pending;
    appendUnits(reinterpret_cast<const char16_t *>(units), size, false);
    countNew(from);
}

// Counts the text up to its last separator, the new part starting at from.
void TextCounter::countNew(qsizetype from)
{
    if (skipping) {
        char16_t *begin = text.data() + from;
        char16_t *separator = std::find_if(begin, text.data() + pending, [](char16_t c) {
            return WordRules::kindOf(c) == WordRules::Separator;
        });
        std::copy(separator, text.data() + pending + wordPadding, begin);
        pending -= separator - begin;
        if (from == pending)
            return;
        skipping = false;
    }
    // Only the new part can hold a separator: the pending part had none.
    qsizetype cut = pending;
    while (cut > from && WordRules::kindOf(text[std::size_t(cut - 1)]) != WordRules::Separator)
        --cut;
    if (cut > from) {
        countUpTo(cut);
        std::copy(text.begin() + cut, text.begin() + pending + wordPadding, text.begin());
        pending -= cut;
        watched = characterEnd = 0;
        seenCharacter = spaceAfterCharacter = false;
    }
    watchPending();
}

// Looks at what is new of the pending token, once it is long enough to matter: drops the token
// if it can no longer be a word, and what of it trimming is certain to remove: the white space
// before its first character and, once a tab or the like has followed a character, the white
// space after its last but one tab, which still rejects the token if a character follows.
void TextCounter::watchPending()
{
    constexpr qsizetype worthWatching = 1 << 16;
    if (pending < worthWatching)
        return;
    for (qsizetype i = watched; i < pending; ++i) {
        const char16_t c = text[std::size_t(i)];
        if (c == u',' || (spaceAfterCharacter && !QChar::isSpace(c))) {
            resetPending();
            skipping = true;
            return;
        }
        if (c == u'\t' || c == u'\v' || c == u'\f') {
            spaceAfterCharacter |= seenCharacter;
        } else if (!QChar::isSpace(c)) {
            seenCharacter = true;
            characterEnd = i + 1;
        }
    }
    if (!seenCharacter) {
        pending = 0;
    } else if (spaceAfterCharacter && characterEnd + 1 < pending) {
        // One tab stands for the white space after the last character: it rejects the token
        // if a character follows, and is trimmed away if none does.
        text[std::size_t(characterEnd)] = u'\t';
        pending = characterEnd + 1;
    }
    std::fill(text.begin() + pending, text.begin() + pending + wordPadding, u'\0');
    watched = pending;
}

void TextCounter::resetPending()
{
    pending = 0;
    std::fill(text.begin(), text.begin() + wordPadding, u'\0');
    watched = characterEnd = 0;
    seenCharacter = spaceAfterCharacter = false;
}

void TextCounter::finish()
{
    if (!skipping)
        countUpTo(pending);
    pending = 0;
}

// Counts the words of text[0, end), a batch at a time.
void TextCounter::countUpTo(qsizetype end)
{
    QStringView batch[batchSize];
    int batched = 0;
    forEachWord(QStringView(text.data(), end), [&](QStringView word) {
        batch[batched++] = word;
        if (batched == batchSize) {
            tallyBatch(tally, batch, batched);
            batched = 0;
        }
    });
    tallyBatch(tally, batch, batched);
    if (shared && tally.distinct >= shared->handOverWords)
        handOver(*shared, tally);
}

// Replays bytes already read from a device, then the rest of the device: QTextStream reads a file
// with a wide byte-order mark from its first byte, which the check for the mark has taken.
class ReplayDevice : public QIODevice {
public:
    ReplayDevice(QByteArray head, QIODevice &rest) : head(std::move(head)), rest(rest) { }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (offset < head.size()) {
            const qint64 n = qMin<qint64>(maxSize, head.size() - offset);
            std::memcpy(data, head.constData() + offset, std::size_t(n));
            offset += n;
            return n;
        }
        return rest.read(data, maxSize);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray head;
    qint64 offset = 0;
    QIODevice &rest;
};

bool failed(const QIODevice &input)
{
    const auto *file = qobject_cast<const QFileDevice *>(&input);
    return file && file->error() != QFileDevice::NoError;
}

// Reads the device through a text-mode QTextStream, replaying head first.
bool tallyWideText(WordTally &tally, QIODevice &input, const QByteArray &head, int chunkSize)
{
    ReplayDevice device(head, input);
    device.open(QIODevice::ReadOnly | QIODevice::Text);
    QTextStream in(&device);
    TextCounter counter(tally, nullptr, false);
    for (;;) {
        const QString chunk = in.read(chunkSize);
        // The stream takes a failed read for the end of the file, and the next successful read
        // would clear the error, so it is checked after every chunk.
        if (failed(input))
            return false;
        if (chunk.isEmpty())
            break;
        counter.addText(chunk.constData(), chunk.size());
    }
    counter.finish();
    return true;
}

// Reads bytes from the device until size are read or it ends; -1 on an error.
qint64 readFully(QIODevice &input, char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 n = input.read(data + done, size - done);
        if (n < 0 || failed(input))
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Counts the bytes [begin, end) of the file on this thread, handing the words over to shared as
// the tally fills.
bool tallyRange(WordTally &tally, SharedTally &shared, const QFile &file, qint64 begin, qint64 end)
{
    constexpr qint64 blockSize = readChunkSize;
    std::vector<char> bytes(static_cast<std::size_t>(blockSize));
    TextCounter counter(tally, &shared, begin == 0);
    qsizetype carried = 0;
    for (qint64 offset = begin; offset < end;) {
        const qint64 n = System::readAt(file, bytes.data() + carried, qMin(blockSize - carried, end - offset), offset);
        if (n < 0)
            return false;
        if (n == 0)
            break; // the file shrank
        offset += n;
        const qsizetype size = carried + qsizetype(n);
        carried = size - counter.addBytes(bytes.data(), size, offset == end);
        std::memmove(bytes.data(), bytes.data() + size - carried, std::size_t(carried));
    }
    counter.addBytes(bytes.data(), carried, true);
    counter.finish();
    return true;
}

} // namespace

void tallyWords(WordTally &tally, QStringView text)
{
    TextCounter counter(tally, nullptr, false);
    counter.addText(text.data(), text.size());
    counter.finish();
}

bool tallyText(WordTally &tally, QIODevice &input, int chunkSize)
{
    // The bytes are decoded here rather than by the device, whose text mode would drop carriage
    // returns before decoding, which QTextStream does after it.
    input.setTextModeEnabled(false);
    // Room for a chunk and the few bytes of a sequence carried over from the last one.
    QByteArray bytes(qMax(chunkSize, 1) + 4, Qt::Uninitialized);
    qint64 size = readFully(input, bytes.data(), 4);
    if (size < 0)
        return false;
    if (startsWide(bytes.constData(), size))
        return tallyWideText(tally, input, bytes.left(int(size)), qMax(chunkSize / 2, 1));
    TextCounter counter(tally, nullptr, true);
    for (;;) {
        const qint64 n = readFully(input, bytes.data() + size, bytes.size() - size);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        size += n;
        const qsizetype used = counter.addBytes(bytes.constData(), size, false);
        std::memmove(bytes.data(), bytes.constData() + used, std::size_t(size - used));
        size -= used;
    }
    counter.addBytes(bytes.constData(), size, true);
    counter.finish();
    return true;
}

bool tallyRanges(WordTally &tally, QFile &file, qint64 size, const std::vector<qint64> &starts)
{
    const int ranges = int(starts.size());
    SharedTally shared(ranges, size);
    std::atomic<bool> ok{true};
    runOnThreads(ranges, [&](int i) {
        const qint64 end = i + 1 < ranges ? starts[std::size_t(i) + 1] : size;
        WordTally own = threadTally(shared);
        if (!tallyRange(own, shared, file, starts[std::size_t(i)], end))
            ok = false;
        handOver(shared, own);
    });
    if (!ok)
        return false;
    tally = collectTally(shared);
    return true;
}

std::vector<qint64> cutAtLineFeeds(QFile &file, qint64 size, int threads)
{
    std::vector<qint64> starts{0};
    char bytes[4096];
    for (int i = 1; i < threads; ++i) {
        qint64 offset = qMax(size * i / threads, starts.back());
        for (;;) {
            const qint64 n = System::readAt(file, bytes, qMin<qint64>(sizeof bytes, size - offset), offset);
            if (n < 0)
                return {};
            const void *lineFeed = n > 0 ? std::memchr(bytes, '\n', std::size_t(n)) : nullptr;
            if (lineFeed) {
                offset += static_cast<const char *>(lineFeed) - bytes + 1;
                break;
            }
            offset += n;
            if (n == 0 || offset >= size)
                return starts;
        }
        if (offset >= size)
            return starts;
        if (offset > starts.back())
            starts.push_back(offset);
    }
    return starts;
}

int countingThreads(qint64 size)
{
    constexpr qint64 bytesPerThread = qint64(4) << 20;
    return int(qBound<qint64>(1, size / bytesPerThread, qint64(System::availableProcessors())));
}

bool tallyInput(WordTally &tally, QIODevice &input)
{
    auto *file = qobject_cast<QFile *>(&input);
    const System::FileState state = file ? System::fileState(*file) : System::FileState();
    if (!state.isRegular() || file->pos() != 0)
        return tallyText(tally, input);
    const qint64 size = state.size;
    const int threads = countingThreads(size);
    char head[4];
    const qint64 headSize = System::readAt(*file, head, sizeof head, 0);
    if (headSize < 0)
        return false;
    if (threads == 1 || startsWide(head, headSize))
        return tallyText(tally, input);
    const std::vector<qint64> starts = cutAtLineFeeds(*file, size, threads);
    if (starts.empty())
        return false;
    try {
        return tallyRanges(tally, *file, size, starts);
    } catch (const std::bad_alloc &) {
        // The threads' tallies each hold the words they have seen; one thread needs less.
    }
    tally = WordTally();
    return tallyText(tally, input);
}
