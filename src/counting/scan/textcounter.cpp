// The counter of a text in pieces.

#include "counting/scan/textcounter.h"

#include "counting/scan/decoding.h"
#include "counting/scan/tokens.h"
#include "counting/scan/wordscan.h"

#include <qalgorithms.h>

#include <algorithm>
#include <cstring>
#include <limits>

// The scan calls the visitor of a token once a token: it is inlined into the scan where the
// compiler can be told so, which it would not always do by itself.
#if defined(__GNUC__)
#define INLINED_IN_SCAN __attribute__((always_inline))
#else
#define INLINED_IN_SCAN
#endif

namespace {

// A tiny token's place in a table of them, its bytes being ASCII: a one-byte token's byte, or
// 128 more than a two-byte token's bytes as a number of two base-128 digits, the first last;
// the index, from 0 to before tinyIndexes, gives the token back.
constexpr quint32 tinyIndexes = 128 + 128 * 128;
inline quint32 tinyIndex(const char *bytes, qsizetype length)
{
    // Without a branch on the length, which is as likely to be one as two: the last byte is the
    // first of a one-byte token.
    return uchar(bytes[0]) + quint32(length - 1) * (128 + (quint32(uchar(bytes[length - 1])) << 7));
}
inline qsizetype tinyToken(quint32 at, char *bytes)
{
    if (at < 128) {
        bytes[0] = char(at);
        return 1;
    }
    bytes[0] = char((at - 128) & 0x7f);
    bytes[1] = char((at - 128) >> 7);
    return 2;
}

// Whether at least two in three of the tokens that start in the whole blocks of 64 of the first
// kilobyte of the bytes, which follow a separator, are tiny (a token that runs past its block is
// taken for a longer one). Counted apart, a tiny token takes a fifth of the time it takes as a
// word; but the test of a token's length is a branch that every token takes, which costs more
// than it saves where the tiny ones are fewer.
bool mostlyTiny(const char *bytes, qsizetype size)
{
    constexpr int looked = 16;
    Simd::Masks masks[looked];
    const int blocks = int(qMin<qsizetype>(looked, size / 64));
    Simd::byteClassifiers().front().classify(bytes, blocks, masks);
    uint tokens = 0;
    uint tiny = 0;
    quint64 afterSeparator = 1;
    for (int block = 0; block < blocks; ++block) {
        const quint64 separators = masks[block].separators;
        const quint64 suspects = masks[block].suspects;
        const quint64 starts = ~separators & ((separators << 1) | afterSeparator);
        afterSeparator = separators >> 63;
        tokens += qPopulationCount(starts);
        // A separator one or two bytes on ends a tiny token, unless it holds a suspect byte.
        tiny += qPopulationCount(starts & ~suspects & ~(suspects >> 1) & ((separators >> 1) | (separators >> 2)));
    }
    return tokens > 0 && 3 * tiny >= 2 * tokens;
}

// The most bytes the words of a token of size bytes take once decoded and encoded again: an
// invalid byte is decoded to U+FFFD, three bytes of UTF-8.
qsizetype decodedBound(qsizetype size)
{
    return 3 * size + wordPadding;
}

} // namespace

// The words of a batch as they are found: hashed at once, their homes in the tally they are
// looked up in first fetched meanwhile, and handed on when the batch is full or done.
class TextCounter::Batch {
public:
    Batch(const WordTally &firstTally, const WordBatches &wordBatches)
        : keys(firstTally.keys()), first(firstTally), batches(wordBatches), homes(firstTally.homes())
    {
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    // Adds a word of length bytes, followed by wordPadding readable ones, of occurrences
    // occurrences; returns true if the batch was handed on, after which the bytes of the words
    // handed to it may be used again.
    Q_ALWAYS_INLINE bool add(const char *bytes, qsizetype length)
    {
        words[size] = pendingWord(keys, bytes, length);
        return pushed();
    }
    bool add(const char *bytes, qsizetype length, qint64 occurrences)
    {
        words[size] = pendingWord(keys, bytes, length, occurrences);
        moreOccurrences += occurrences - 1;
        return pushed();
    }
    // Hands on the words added. (Not on destruction: handing on can throw std::bad_alloc.)
    void handOn()
    {
        if (size == 0)
            return;
        batches(words, size, size + moreOccurrences);
        size = 0;
        moreOccurrences = 0;
        homes = first.homes(); // the table may have grown
    }

private:
    bool pushed()
    {
        prefetch(homes.of(words[size].tag));
        if (++size < batchSize)
            return false;
        handOn();
        return true;
    }

    const WordKeys keys; // a copy, which the words written cannot alias
    const WordTally &first;
    const WordBatches &batches;
    WordTable::Homes homes;
    PendingWord words[batchSize];
    int size = 0; // words added
    qint64 moreOccurrences = 0; // of the words beyond one each
};

TextCounter::TextCounter(WordTally &tally, bool startsFile)
    : TextCounter(
            tally,
            [&tally](PendingWord *pending, int size, qint64 occurrences) {
                tally.countBatch(pending, size, occurrences);
            },
            startsFile)
{
    tallyOfLoneSurrogates = &tally;
}

TextCounter::TextCounter(const WordTally &first, WordBatches wordBatches, bool startsFile)
    : lookedUpFirst(first), batches(std::move(wordBatches)), token(startsFile, false), tallyOfLoneSurrogates(nullptr)
{
}

void TextCounter::addBytes(const char *bytes, qsizetype size)
{
    qsizetype at = 0;
    if (open) {
        // The rest of the token that runs on, up to the separator that ends it; that of one that is
        // no word is dropped, unread, however long it is.
        const qsizetype separator = WordScan::firstSeparator(bytes, size);
        if (!skipping && !token.append(bytes, separator)) {
            token.clear();
            skipping = true;
        }
        if (separator == size)
            return;
        if (!skipping)
            countPending();
        token.clear();
        open = false;
        skipping = false;
        at = separator;
    }
    // The tokens from here up to the last separator are whole; the rest runs on.
    const qsizetype end = WordScan::afterLastSeparator(bytes, at, size);
    countTokens(bytes + at, end - at);
    if (end < size) {
        open = true;
        if (!token.append(bytes + end, size - end)) {
            token.clear();
            skipping = true;
        }
    }
}

void TextCounter::addText(const QChar *units, qsizetype size)
{
    if (!decoded) {
        decoded = true;
        token = PendingToken(false, true);
    }
    // As UTF-8, a lone surrogate in the three bytes of its code unit; a pair that the pieces of
    // the text cut apart is put together again.
    std::vector<char16_t> text;
    if (heldSurrogate != 0)
        text.push_back(heldSurrogate);
    text.insert(text.end(), reinterpret_cast<const char16_t *>(units),
                reinterpret_cast<const char16_t *>(units) + size);
    heldSurrogate = 0;
    if (!text.empty() && QChar::isHighSurrogate(text.back())) {
        heldSurrogate = text.back();
        text.pop_back();
    }
    textBytes.resize(std::size_t(Tokens::utf8Bound(qsizetype(text.size())) + wordPadding));
    bool lone = false;
    const qsizetype length =
            Tokens::encodeUtf8(QStringView(text.data(), qsizetype(text.size())), textBytes.data(), lone);
    if (lone && tallyOfLoneSurrogates)
        tallyOfLoneSurrogates->noteLoneSurrogate();
    addBytes(textBytes.data(), length);
}

// Counts the token that ran on, which has ended.
void TextCounter::countPending()
{
    const qsizetype size = token.size();
    const char *const bytes = token.ended();
    if (size == 0)
        return;
    Batch batch(lookedUpFirst, batches);
    const Tokens::TokenWord word = Tokens::wordOfToken(bytes, size, decoded);
    // Room for the word where it is not the token's own bytes, as long as the batch needs it.
    std::vector<char> out;
    if (word.verdict == Tokens::Verdict::WordWithoutReturns)
        out.resize(std::size_t(word.end - word.begin + wordPadding));
    else if (word.verdict == Tokens::Verdict::Decode)
        out.resize(std::size_t(decodedBound(size)));
    qsizetype used = 0;
    countWord(batch, bytes, size, word, out.data(), used);
    batch.handOn();
}

void TextCounter::countTokens(const char *bytes, qsizetype size)
{
    if (size == 0)
        return;
    if (words.size() < std::size_t(decodedBound(size)))
        words.resize(std::size_t(decodedBound(size)));
    if (!mostlyTiny(bytes, size)) {
        countTokensOf<false>(bytes, size);
        return;
    }
    // Fewer tokens than bytes: the counts stay within 32 bits.
    if (tiny.counted + size > qint64(std::numeric_limits<quint32>::max()))
        handOnTiny();
    if (!tiny.counts)
        tiny.counts = std::make_unique<quint32[]>(tinyIndexes);
    tiny.counted += size;
    countTokensOf<true>(bytes, size);
}

// Counts the whole tokens of the bytes, which follow a separator and end at one.
template <bool TinyApart>
void TextCounter::countTokensOf(const char *bytes, qsizetype size)
{
    char *const out = words.data();
    quint32 *const tinyCounts = tiny.counts.get();
    Batch batch(lookedUpFirst, batches);
    qsizetype used = 0;
    forEachToken(bytes, size, [&](qsizetype start, qsizetype end, bool suspect) INLINED_IN_SCAN {
        const qsizetype length = end - start;
        if (!suspect) {
            if constexpr (TinyApart) {
                if (length <= 2) {
                    const quint32 at = tinyIndex(bytes + start, length);
                    if (tinyCounts[at]++ == 0)
                        tiny.seen.push_back(at);
                    return;
                }
            }
            if (batch.add(bytes + start, length))
                used = 0;
            return;
        }
        const Tokens::TokenWord word = Tokens::wordOfToken(bytes + start, length, decoded);
        if (countWord(batch, bytes + start, length, word, out + used, used))
            used = 0;
    });
    batch.handOn();
}

// Counts the word of a token, followed by its separator, on the token's verdict: its bytes, or
// its bytes without their carriage returns, or what decoding the token gives, written to out,
// and then used grows by the bytes written there. Returns true if the batch was handed on, after
// which out may be written again.
bool TextCounter::countWord(Batch &batch, const char *bytes, qsizetype size, const Tokens::TokenWord &word, char *out,
                            qsizetype &used)
{
    qsizetype length = 0;
    switch (word.verdict) {
    case Tokens::Verdict::Word:
        return batch.add(bytes + word.begin, word.end - word.begin);
    case Tokens::Verdict::NoWord:
        return false;
    case Tokens::Verdict::WordWithoutReturns:
        length = std::remove_copy(bytes + word.begin, bytes + word.end, out, '\r') - out;
        break;
    case Tokens::Verdict::Decode: {
        // Decoded with the separator after it, as it is decoded within the text, so that what a
        // sequence cut short by the separator becomes does not depend on what follows.
        const QString text = Decoding::decodeUtf8(bytes, size + 1, false);
        const QStringView checked = WordRules::checkedToken(QStringView(text).chopped(1));
        if (checked.isEmpty())
            return false;
        bool lone = false;
        length = Tokens::encodeUtf8(checked, out, lone);
        break;
    }
    }
    used += length;
    return batch.add(out, length);
}

// Hands on the tiny tokens counted apart, with their counts.
void TextCounter::handOnTiny()
{
    Batch batch(lookedUpFirst, batches);
    for (const quint32 at : tiny.seen) {
        char bytes[2 + wordPadding] = {};
        const qsizetype length = tinyToken(at, bytes);
        batch.add(bytes, length, tiny.counts[at]);
        tiny.counts[at] = 0;
    }
    batch.handOn();
    tiny.seen.clear();
    tiny.counted = 0;
}

void TextCounter::endText()
{
    if (heldSurrogate != 0) { // lone, as the last of the text
        char last[3 + wordPadding] = {};
        bool lone = false;
        const qsizetype length = Tokens::encodeUtf8(QStringView(&heldSurrogate, 1), last, lone);
        heldSurrogate = 0;
        if (tallyOfLoneSurrogates)
            tallyOfLoneSurrogates->noteLoneSurrogate();
        addBytes(last, length);
    }
    if (open && !skipping)
        countPending();
    token.clear();
    open = false;
    skipping = false;
    handOnTiny();
}
