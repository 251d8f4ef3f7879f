// The counter of a text in pieces.

#include "counting/scan/textcounter.h"

#include "counting/scan/decoding.h"
#include "counting/scan/wordscan.h"

#include <qalgorithms.h>

#include <algorithm>
#include <cstring>
#include <limits>

// The scan calls the visitor of a token once a token: it, and what it calls for most tokens
// beyond ASCII, are inlined into the scan where the compiler can be told so, which it would not
// always do by itself.
#if defined(__GNUC__)
#define INLINED_IN_SCAN __attribute__((always_inline))
#else
#define INLINED_IN_SCAN
#endif

namespace {

// A token this long is watched for whether it can still be a word: shorter ones cost little to
// keep, and watching every token would cost a pass over the text.
constexpr qsizetype worthWatching = 1 << 16;

// ASCII bytes are widened this many at a time.
constexpr qsizetype asciiBlock = 16;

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
// than it saves where the tiny ones are fewer (2027, one core: the bench's Zipf corpus, a fifth
// of its tokens tiny, 12% slower so; 32 MiB of tokens half of them tiny 12% slower, seven in ten
// 15% faster, all of them 4.8 times as fast).
bool mostlyTiny(const char *bytes, qsizetype size)
{
    constexpr qsizetype looked = 1024;
    uint tokens = 0;
    uint tiny = 0;
    quint64 afterSeparator = 1;
    for (qsizetype base = 0; base + 64 <= qMin(size, looked); base += 64) {
        const WordScan::Masks masks = WordScan::masksOf(bytes + base, 64);
        const quint64 separators = masks.separators;
        const quint64 starts = ~separators & ((separators << 1) | afterSeparator);
        afterSeparator = separators >> 63;
        tokens += qPopulationCount(starts);
        // A separator one or two bytes on ends a tiny token, unless it holds a special byte.
        tiny += qPopulationCount(starts & ~masks.specials & ~(masks.specials >> 1)
                                 & ((separators >> 1) | (separators >> 2)));
    }
    return tokens > 0 && 3 * tiny >= 2 * tokens;
}

// Writes the size ASCII bytes as UTF-16, a whole block at a time while a block's worth of the
// readable bytes from bytes on (size or more) is left: the code units after them, up to the
// block's end, are written too. Whole blocks also let the hash read the words back at once,
// where two-byte writes would stall its reads.
void widenAscii(const char *bytes, qsizetype size, qsizetype readable, char16_t *units)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; i < size && i + asciiBlock <= readable; i += asciiBlock) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(units + i), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(units + i + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
    }
#endif
    for (; i < size; ++i)
        units[i] = char16_t(uchar(bytes[i]));
}

// Whether the length bytes at bytes, at most a block of them, hold a comma; a block from bytes
// on must be readable.
bool holdsComma(const char *bytes, qsizetype length)
{
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const unsigned commas = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(','))));
    return (commas & ((1u << length) - 1)) != 0;
#else
    return std::memchr(bytes, ',', std::size_t(length)) != nullptr;
#endif
}

// The word that trimming leaves of a token of ASCII without a comma, of length bytes, at most a
// block, with a block readable from bytes, as the bytes [begin, end): its carriage returns are
// dropped and its tabs, vertical tabs and form feeds trimmed from both ends, and it is no word
// (begin == end) if one of those is left inside. Such tokens end every line of a file with CRLF
// line ends, and start the indented ones. found is false if the token holds a byte beyond ASCII,
// or a carriage return inside its word, which only decoding drops.
struct AsciiWord {
    int begin = 0;
    int end = 0;
    bool found = false;
};
inline INLINED_IN_SCAN AsciiWord trimmedAscii(const char *bytes, qsizetype length)
{
    const unsigned token = (1u << length) - 1;
    unsigned returns = 0;
    unsigned white = 0; // tabs, vertical tabs and form feeds (no token holds a line feed)
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    if ((unsigned(_mm_movemask_epi8(v)) & token) != 0)
        return {};
    returns = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))) & token;
    white = unsigned(_mm_movemask_epi8(WordScan::tabToReturnBytes(v))) & token & ~returns;
#else
    for (qsizetype i = 0; i < length; ++i) {
        const uchar c = uchar(bytes[i]);
        if (c >= 0x80)
            return {};
        returns |= unsigned(c == '\r') << i;
        white |= unsigned(c >= '\t' && c < '\r') << i;
    }
#endif
    const unsigned characters = token & ~(white | returns);
    if (characters == 0)
        return {0, 0, true};
    const int begin = int(qCountTrailingZeroBits(characters));
    const int end = 32 - int(qCountLeadingZeroBits(characters));
    const quint64 inside = WordScan::bitRange(begin, end);
    if ((white & inside) != 0)
        return {0, 0, true};
    if ((returns & inside) != 0)
        return {};
    return {begin, end, true};
}

// Of a token beyond ASCII of length bytes, at most a block, with a block readable from bytes:
// if it is two-byte letters alone (most words of Cyrillic or Greek text), writes its word to
// units and returns its length; else, or if it holds U+0085 or U+00A0, which trimming sees,
// returns 0.
inline INLINED_IN_SCAN int twoByteWord(const char *bytes, qsizetype length, char16_t *units)
{
    if (length % 2 != 0)
        return 0;
    const int letters = int(length / 2);
    bool white = true;
    const int decoded = Decoding::twoByteRun(reinterpret_cast<const uchar *>(bytes), letters, units, white);
    return decoded == letters && !white ? letters : 0;
}

// Of a token of length bytes, at most a block, with a block readable from bytes: if it is ASCII
// with letters of U+0080 to U+00FF among it (most words of French, German or Spanish text that are
// not plain ASCII: "café", "Straße"), and none of those is U+0085 or U+00A0, which trimming sees,
// leaves its narrow key in key and returns its length in code units; else, or if it holds a comma
// or one of tab to carriage return, returns 0. Such a letter is two bytes, 0xc2 or 0xc3 and a
// continuation byte, and its code unit that continuation byte, 0x40 more after 0xc3; the lead
// bytes are taken out of the key one by one, the bytes after each moved down by one.
Q_NEVER_INLINE int latin1Word(const char *bytes, qsizetype length, ShortKey &key)
{
#if defined(__SSE2__)
    const unsigned token = (1u << length) - 1;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const __m128i before = _mm_slli_si128(v, 1); // lane i: the byte before byte i
    const unsigned beyondAscii = unsigned(_mm_movemask_epi8(v)) & token;
    // 0xc2 and 0xc3; as signed bytes, a continuation byte is -128 to -65.
    const unsigned leads = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(char(0xfe))),
                                                                     _mm_set1_epi8(char(0xc2)))))
            & token;
    const unsigned continuations = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64)))) & token;
    // Every byte beyond ASCII is such a lead byte or the continuation byte right after one (one
    // after the token's last byte would be past its end).
    if (leads == 0 || (leads << 1) != continuations || (leads | continuations) != beyondAscii)
        return 0;
    const __m128i afterC2 = _mm_cmpeq_epi8(before, _mm_set1_epi8(char(0xc2)));
    const __m128i white = _mm_and_si128(
            afterC2,
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0x85))), _mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xa0)))));
    if ((unsigned(_mm_movemask_epi8(_mm_or_si128(white, WordScan::rejectingBytes(v)))) & token) != 0)
        return 0;
    const __m128i afterC3 = _mm_cmpeq_epi8(before, _mm_set1_epi8(char(0xc3)));
    __m128i units = _mm_add_epi8(v, _mm_and_si128(afterC3, _mm_set1_epi8(0x40)));
    // The last lead byte first, so that the places of those before it stay where they were; the
    // word is one code unit shorter for each (counted so, since qPopulationCount is a call into
    // the compiler's library in a build for any x86-64).
    int wordLength = int(length);
    for (unsigned left = leads; left != 0; --wordLength) {
        const int at = 31 - int(qCountLeadingZeroBits(left));
        left &= ~(1u << at);
        const __m128i kept = firstBytesMask(at);
        units = _mm_or_si128(_mm_and_si128(kept, units), _mm_andnot_si128(kept, _mm_srli_si128(units, 1)));
    }
    units = _mm_and_si128(units, firstBytesMask(wordLength));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&key.first), units);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&key.second), _mm_unpackhi_epi64(units, units));
    key.third = 0;
    return wordLength;
#else
    Q_UNUSED(bytes);
    Q_UNUSED(length);
    Q_UNUSED(key);
    return 0;
#endif
}

} // namespace

// The words of a batch as they are found: hashed at once, their home slots in the tally they are
// looked up in first fetched meanwhile, and handed on when the batch is full or done.
class TextCounter::Batch {
public:
    Batch(const WordTally &firstTally, const WordBatches &wordBatches)
        : keys(firstTally.keys), first(firstTally), batches(wordBatches)
    {
        look();
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    // Adds a word, its code units followed by wordPadding readable ones, or a narrow word by its
    // key; returns true if the batch was handed on, after which the code units of the words
    // handed to it may be used again.
    INLINED_IN_SCAN bool add(const char16_t *units, qsizetype length)
    {
        words[count] = pendingWord(keys, units, length);
        return pushed();
    }
    // The same for a word that is not narrow.
    INLINED_IN_SCAN bool addWide(const char16_t *units, qsizetype length)
    {
        words[count] = pendingWideWord(keys, units, length);
        return pushed();
    }
    bool addNarrow(const ShortKey &key, qsizetype length)
    {
        words[count] = pendingShortWord(keys, key, quint32(length) | narrowShape);
        return pushed();
    }
    // The same for a narrow word of more occurrences than one. (One function for both, with a
    // default of one occurrence, made counts of tiny tokens 10% slower, 2027.)
    bool addNarrow(const ShortKey &key, qsizetype length, qint64 occurrences)
    {
        words[count] = pendingShortWord(keys, key, quint32(length) | narrowShape, occurrences);
        moreOccurrences += occurrences - 1;
        return pushed();
    }
    // Hands on what is left. (Not on destruction: handing on can throw std::bad_alloc.)
    void finish() { handOn(); }

private:
    bool pushed()
    {
        prefetch(table + homes.of(words[count].tag));
        if (++count < batchSize)
            return false;
        handOn();
        return true;
    }
    void handOn()
    {
        if (count == 0)
            return;
        batches(words, count, count + moreOccurrences);
        count = 0;
        moreOccurrences = 0;
        look(); // the table may have grown
    }
    void look()
    {
        table = first.table.data();
        homes = first.table.homes();
    }

    const WordKeys keys; // a copy, which the words written cannot alias
    const WordTally &first;
    const WordBatches &batches;
    const Slot *table = nullptr;
    SlotTable::Homes homes{};
    PendingWord words[batchSize];
    int count = 0;
    qint64 moreOccurrences = 0; // of the words beyond one each
};

TextCounter::TextCounter(WordTally &tally, bool startsFile)
    : TextCounter(
            tally,
            [&tally](PendingWord *words, int count, qint64 occurrences) {
                countPendingWords(tally, words, count, occurrences);
            },
            startsFile)
{
}

TextCounter::TextCounter(const WordTally &firstTally, WordBatches wordBatches, bool startsFile)
    : lookedUpFirst(firstTally), batches(std::move(wordBatches)), atStart(startsFile),
      text(std::size_t(wordPadding), u'\0')
{
}

// Makes the first size code units the pending text, with the padding after them. The buffer
// keeps its size, so that the next piece is not zero-filled before it is copied in.
void TextCounter::setPending(qsizetype size)
{
    pending = size;
    if (text.size() < std::size_t(pending + wordPadding))
        text.resize(std::size_t(pending + wordPadding));
    std::fill_n(text.begin() + pending, wordPadding, u'\0');
}

void TextCounter::append(const char16_t *units, qsizetype size)
{
    const qsizetype from = pending;
    setPending(pending + size);
    std::copy(units, units + size, text.begin() + from);
    countNew(from);
}

qsizetype TextCounter::addBytes(const char *bytes, qsizetype size, bool last)
{
    if (skipping) {
        // The rest of a rejected token is dropped undecoded, up to the space or line feed that
        // ends it, whose byte is that character wherever it lies: nothing it decodes to is kept.
        // (Decoded first, 256 MiB of tokens that were never words took 0.17 s.)
        Q_ASSERT(pending == 0 && !atStart);
        const qsizetype separator = WordScan::firstSeparator(bytes, size);
        if (separator == size)
            return size;
        skipping = false;
        return separator + addBytes(bytes + separator, size - separator, last);
    }
    const qsizetype usable = last ? size : Decoding::decodableEnd(bytes, size);
    // The tokens between the first separator and the last are whole, and counted from the bytes;
    // what comes before, which ends what is pending, and after, which is pending now, go the way
    // of decoded text, which knows how to end, drop or keep a token.
    const char *const end = bytes + usable;
    const char *const first = bytes + WordScan::firstSeparator(bytes, usable);
    if (first == end) {
        appendDecoded(bytes, usable);
        return usable;
    }
    const char *const lastSeparator = bytes + WordScan::afterLastSeparator(bytes, first - bytes, usable) - 1;
    appendDecoded(bytes, first + 1 - bytes);
    countBytes(first + 1, lastSeparator - first);
    appendDecoded(lastSeparator + 1, end - lastSeparator - 1);
    return usable;
}

void TextCounter::appendDecoded(const char *bytes, qsizetype size)
{
    const QString decoded = Decoding::decodeUtf8(bytes, size, atStart && size > 0);
    atStart = atStart && size == 0;
    append(reinterpret_cast<const char16_t *>(decoded.utf16()), decoded.size());
}

// Counts a token with a byte beyond ASCII, a comma or one of tab to carriage return, decoded to
// out if it may be a word (or, if it is ASCII, counted from its bytes), with readable bytes from
// bytes on; used grows by the code units written. Returns true if the batch was handed on, after
// which the code units may be written again.
inline INLINED_IN_SCAN bool TextCounter::countOtherToken(Batch &batch, const char *bytes, qsizetype length,
                                                         qsizetype readable, char16_t *out, qsizetype &used)
{
    // A token that fits a block is a word as it stands if it is two-byte letters alone, or ASCII
    // with letters of Latin-1 among it, none if it holds a comma (about one in twenty of prose),
    // and trimmed on its bytes if it is ASCII; any other is decoded alone, and dropped where its
    // decoding meets a comma.
    if (length <= asciiBlock && readable >= asciiBlock) {
        if (const int letters = twoByteWord(bytes, length, out)) {
            used += letters;
            // Letters of other scripts than Latin start beyond U+00FF, from a lead byte of 0xc4 on.
            return uchar(bytes[0]) >= 0xc4 ? batch.addWide(out, letters) : batch.add(out, letters);
        }
        if (holdsComma(bytes, length))
            return false;
        ShortKey key;
        if (const int letters = latin1Word(bytes, length, key))
            return batch.addNarrow(key, letters);
        const AsciiWord word = trimmedAscii(bytes, length);
        if (word.found) {
            const qsizetype wordLength = word.end - word.begin;
            if (wordLength == 0)
                return false;
            if (readable - word.begin >= asciiBlock)
                return batch.addNarrow(narrowKey16(bytes + word.begin, wordLength), wordLength);
            return countAsciiToken(batch, bytes + word.begin, wordLength, readable - word.begin, out, used);
        }
    }
    bool plain = false;
    const qsizetype decoded = Decoding::decodeToken(bytes, length, readable, out, plain);
    if (decoded < 0)
        return false;
    used += decoded;
    const QStringView word = plain ? QStringView(out, decoded) : WordRules::checkedToken(QStringView(out, decoded));
    return !word.isEmpty() && batch.add(word.utf16(), word.size());
}

// Counts the words of whole tokens of UTF-8 bytes, which follow a separator and end at one: a
// narrow token of plain ASCII is keyed by its bytes, a longer one widened to UTF-16 as it is, any
// other decoded alone and checked, or dropped at its first comma. Where most tokens are tiny, those
// are counted apart.
void TextCounter::countBytes(const char *bytes, qsizetype size)
{
    if (size == 0)
        return;
    // Every byte decodes to one code unit at most; widening writes up to a block past a word.
    if (wide.size() < std::size_t(size + asciiBlock + wordPadding))
        wide.resize(std::size_t(size + asciiBlock + wordPadding));
    if (!mostlyTiny(bytes, size)) {
        countTokens<false>(bytes, size);
        return;
    }
    // Fewer tokens than bytes: the counts stay within 32 bits.
    if (tiny.counted + size > qint64(std::numeric_limits<quint32>::max()))
        handOnTiny();
    if (!tiny.counts)
        tiny.counts = std::make_unique<quint32[]>(tinyIndexes);
    tiny.counted += size;
    countTokens<true>(bytes, size);
}

template <bool TinyApart>
void TextCounter::countTokens(const char *bytes, qsizetype size)
{
    char16_t *const units = wide.data();
    quint32 *const tinyCounts = tiny.counts.get();
    Batch batch(lookedUpFirst, batches);
    qsizetype used = 0;
    forEachToken(bytes, size, [&](qsizetype start, qsizetype end, bool special) INLINED_IN_SCAN {
        const qsizetype length = end - start;
        if (!special) {
            if constexpr (TinyApart) {
                if (length <= 2) {
                    const quint32 at = tinyIndex(bytes + start, length);
                    if (tinyCounts[at]++ == 0)
                        tiny.seen.push_back(at);
                    return;
                }
            }
            if (length <= asciiBlock && size - start >= asciiBlock)
                batch.addNarrow(narrowKey16(bytes + start, length), length);
            else if (countAsciiToken(batch, bytes + start, length, size - start, units + used, used))
                used = 0;
            return;
        }
        if (countOtherToken(batch, bytes + start, length, size - start, units + used, used))
            used = 0;
    });
    batch.finish();
}

// Hands on the tiny tokens counted apart, with their counts.
void TextCounter::handOnTiny()
{
    Batch batch(lookedUpFirst, batches);
    for (const quint32 at : tiny.seen) {
        char token[2];
        const qsizetype length = tinyToken(at, token);
        batch.addNarrow(narrowKey(token, length), length, tiny.counts[at]);
        tiny.counts[at] = 0;
    }
    batch.finish();
    tiny.seen.clear();
    tiny.counted = 0;
}

// Counts a token of plain ASCII, longer than a block or with fewer than a block of readable
// bytes from it on; one longer than a narrow word is widened to out, and used grows by its
// length. Returns true if the batch was handed on, after which the code units may be written
// again.
Q_NEVER_INLINE bool TextCounter::countAsciiToken(Batch &batch, const char *bytes, qsizetype length, qsizetype readable,
                                                 char16_t *out, qsizetype &used)
{
    if (length <= narrowWordLength)
        return batch.addNarrow(narrowKey(bytes, length), length);
    widenAscii(bytes, length, readable, out);
    used += length;
    return batch.add(out, length);
}

void TextCounter::addText(const QChar *units, qsizetype size)
{
    append(reinterpret_cast<const char16_t *>(units), size);
}

// Counts the text up to its last separator, the new part starting at from.
void TextCounter::countNew(qsizetype from)
{
    if (skipping) {
        const qsizetype separator = from + WordScan::firstSeparator(text.data() + from, pending - from);
        std::copy(text.begin() + separator, text.begin() + pending, text.begin() + from);
        setPending(from + pending - separator);
        if (from == pending)
            return;
        skipping = false;
    }
    // Only the new part can hold a separator: the pending part had none.
    const qsizetype cut = WordScan::afterLastSeparator(text.data(), from, pending);
    if (cut > from) {
        countUpTo(cut);
        std::copy(text.begin() + cut, text.begin() + pending, text.begin());
        setPending(pending - cut);
        watch = Watch();
    }
    watchPending();
}

// Looks at what is new of the pending token, once it is long enough to matter: drops the token
// if it can no longer be a word, and what of it trimming is certain to remove: all of it while it
// holds no character, and, once an inner space has followed a character, all that follows its
// last character but one tab, which still rejects the token if a character follows and is
// trimmed away if none does.
void TextCounter::watchPending()
{
    using WordRules::TokenUnit;
    if (pending < worthWatching)
        return;
    const auto reject = [this] {
        setPending(0);
        watch = Watch();
        skipping = true;
    };
    for (qsizetype i = watch.watched; i < pending;) {
        // 64 code units that are neither special nor separators (the pending text holds none)
        // are characters alone, and looked at together: a long word is watched at the speed of
        // memory.
        if (pending - i >= 64 && WordScan::masksOf(text.data() + i, 64).specials == 0) {
            if (watch.spaceAfterCharacter) {
                reject();
                return;
            }
            watch.seenCharacter = true;
            i += 64;
            watch.characterEnd = i;
            continue;
        }
        for (const qsizetype blockEnd = qMin(pending, i + 64); i < blockEnd; ++i) {
            const TokenUnit unit = WordRules::tokenUnit(text[std::size_t(i)]);
            if (unit == TokenUnit::Rejecting || (unit == TokenUnit::Character && watch.spaceAfterCharacter)) {
                reject();
                return;
            }
            if (unit == TokenUnit::InnerSpace) {
                watch.spaceAfterCharacter |= watch.seenCharacter;
            } else if (unit == TokenUnit::Character) {
                watch.seenCharacter = true;
                watch.characterEnd = i + 1;
            }
        }
    }
    if (!watch.seenCharacter) {
        setPending(0);
    } else if (watch.spaceAfterCharacter && watch.characterEnd + 1 < pending) {
        // One tab stands for the white space after the last character: it rejects the token
        // if a character follows, and is trimmed away if none does.
        text[std::size_t(watch.characterEnd)] = u'\t';
        setPending(watch.characterEnd + 1);
    }
    watch.watched = pending;
}

void TextCounter::finish()
{
    if (!skipping)
        countUpTo(pending);
    setPending(0);
    handOnTiny();
}

// Counts the words of text[0, end), a batch at a time.
void TextCounter::countUpTo(qsizetype end)
{
    Batch batch(lookedUpFirst, batches);
    forEachWord(QStringView(text.data(), end), [&](QStringView word) { batch.add(word.utf16(), word.size()); });
    batch.finish();
}
