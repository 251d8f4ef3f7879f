#pragma once

// The fast scanner of a text's words: the UTF-16 code units, or the UTF-8 bytes, are classified
// 64 at a time, with SSE2 where the processor has it and by kindOf otherwise, the two side by
// side so that they are read (and tested) together. Bytes are classified a stretch of blocks
// ahead of the walk over their tokens, with AVX2 where the processor has it (wordscan.cpp).

#include "counting/scan/wordrules.h"

#include <QStringView>
#include <QtGlobal>
#include <qalgorithms.h>

#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace WordScan {

// For up to 64 code units from p: bit i of separators is set when p[i] is a Separator, bit i of
// specials when it is Special.
struct Masks {
    quint64 separators = 0;
    quint64 specials = 0;
};

#if defined(__SSE2__)
// The masks of 16 code units at once, as kindOf gives them: a Separator is a space or a line
// feed; a Special is beyond ASCII, a comma, or one of tab to carriage return (9 to 13) other than
// the line feed.
inline void addMasks16(const char16_t *p, int shift, Masks &masks)
{
    const auto kinds = [](__m128i v, __m128i &separator, __m128i &special) {
        const __m128i lineFeed = _mm_cmpeq_epi16(v, _mm_set1_epi16('\n'));
        separator = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(' ')), lineFeed);
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xff80))), _mm_setzero_si128());
        const __m128i tabToReturn =
                _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(8)), _mm_cmplt_epi16(v, _mm_set1_epi16(14)));
        special = _mm_or_si128(
                _mm_andnot_si128(ascii, _mm_set1_epi16(-1)),
                _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(',')), _mm_andnot_si128(lineFeed, tabToReturn)));
    };
    __m128i separatorLow, specialLow, separatorHigh, specialHigh;
    kinds(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), separatorLow, specialLow);
    kinds(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), separatorHigh, specialHigh);
    masks.separators |= quint64(unsigned(_mm_movemask_epi8(_mm_packs_epi16(separatorLow, separatorHigh)))) << shift;
    masks.specials |= quint64(unsigned(_mm_movemask_epi8(_mm_packs_epi16(specialLow, specialHigh)))) << shift;
}

// The lanes of the 16 bytes v that are tab to carriage return, the line feed among them. The
// bytes beyond ASCII compare as negative, so below tab.
inline __m128i tabToReturnBytes(__m128i v)
{
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(8)), _mm_cmplt_epi8(v, _mm_set1_epi8(14)));
}

// The lanes of the 16 bytes v of a token (which holds no line feed) that reject it unless
// trimming removes them: a comma, or one of tab to carriage return.
inline __m128i rejectingBytes(__m128i v)
{
    return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), tabToReturnBytes(v));
}

// The masks of 16 bytes of UTF-8 at once, as kindOf gives them for the code units they decode
// to: a separator byte is a space or a line feed, which no other character's bytes hold; a
// special byte is one of a character beyond ASCII, a comma, or one of tab to carriage return
// other than the line feed.
inline void addMasks16(const char *p, int shift, Masks &masks)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i lineFeed = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    const __m128i separator = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), lineFeed);
    const __m128i special =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_andnot_si128(lineFeed, tabToReturnBytes(v)));
    masks.separators |= quint64(unsigned(_mm_movemask_epi8(separator))) << shift;
    masks.specials |= quint64(unsigned(_mm_movemask_epi8(special) | _mm_movemask_epi8(v))) << shift;
}
#endif

// The code unit that a UTF-16 code unit, or a UTF-8 byte, is classified as.
inline char16_t unitOf(char16_t c)
{
    return c;
}
inline char16_t unitOf(char c)
{
    return char16_t(uchar(c));
}

// The masks of count code units or bytes, at most 64, one by one.
template <typename Unit>
Masks scalarMasks(const Unit *p, int count)
{
    Masks masks;
    for (int i = 0; i < count; ++i) {
        const WordRules::Kind kind = WordRules::kindOf(unitOf(p[i]));
        masks.separators |= quint64(kind == WordRules::Separator) << i;
        masks.specials |= quint64(kind == WordRules::Special) << i;
    }
    return masks;
}

// The masks of count code units or bytes, at most 64: a whole block of 64 with SSE2 where there
// is SSE2. Inlined into every loop over blocks, which a call for each block would slow by half.
template <typename Unit>
Q_ALWAYS_INLINE Masks masksOf(const Unit *p, int count)
{
#if defined(__SSE2__)
    if (count == 64) {
        Masks masks;
        for (int i = 0; i < 64; i += 16)
            addMasks16(p + i, i, masks);
        return masks;
    }
#endif
    return scalarMasks(p, count);
}

// Classifies blocks whole blocks of 64 bytes from bytes on, writing the masks of each to masks.
using ByteClassifier = void (*)(const char *bytes, int blocks, Masks *masks);
// The classifiers this processor can run, fastest first; the first is the one counts use.
struct NamedClassifier {
    const char *name;
    ByteClassifier classify;
};
const std::vector<NamedClassifier> &byteClassifiers();

// The masks of the blocks of a text of bytes, taken in order: the whole blocks a stretch at a
// time, with the fastest classifier, the last short one by kindOf.
class ByteMasks {
public:
    ByteMasks(const char *bytes, qsizetype byteCount)
        : data(bytes), size(byteCount), classify(byteClassifiers().front().classify)
    {
    }
    // The masks of the count bytes from base on, at most 64; base is 0 at the first call and 64
    // more at each one after.
    Masks at(qsizetype base, int count)
    {
        if (count < 64)
            return scalarMasks(data + base, count);
        if (base >= end) {
            const int blocks = int(qMin<qsizetype>(stretchBlocks, (size - base) / 64));
            classify(data + base, blocks, stretch);
            begin = base;
            end = base + 64 * qsizetype(blocks);
        }
        return stretch[(base - begin) / 64];
    }

private:
    // Enough blocks that the classifier runs long, few enough that the bytes classified are still
    // in the first-level cache when their tokens are walked.
    static constexpr int stretchBlocks = 64;
    const char *const data;
    const qsizetype size;
    const ByteClassifier classify;
    qsizetype begin = 0;
    qsizetype end = 0; // the stretch classified is [begin, end)
    Masks stretch[stretchBlocks];
};

// The masks of a text's blocks: of UTF-16 code units one block at a time, of bytes by ByteMasks.
template <typename Unit>
struct TextMasks {
    TextMasks(const Unit *units, qsizetype) : data(units) { }
    Masks at(qsizetype base, int count) const { return masksOf(data + base, count); }
    const Unit *data;
};
template <>
struct TextMasks<char> : ByteMasks {
    using ByteMasks::ByteMasks;
};

// Where the first space or line feed of the size code units or bytes at units is, or size if
// they hold none: 64 at a time.
template <typename Unit>
qsizetype firstSeparator(const Unit *units, qsizetype size)
{
    for (qsizetype i = 0; i < size; i += 64) {
        const quint64 separators = masksOf(units + i, int(qMin<qsizetype>(64, size - i))).separators;
        if (separators != 0)
            return i + qsizetype(qCountTrailingZeroBits(separators));
    }
    return size;
}

// Where the code unit or byte after the last space or line feed of units[from, end) is, or from
// if they hold none: 64 at a time, from the end.
template <typename Unit>
qsizetype afterLastSeparator(const Unit *units, qsizetype from, qsizetype end)
{
    while (end > from) {
        const qsizetype start = qMax(from, end - 64);
        const quint64 separators = masksOf(units + start, int(end - start)).separators;
        if (separators != 0)
            return start + 64 - qsizetype(qCountLeadingZeroBits(separators));
        end = start;
    }
    return from;
}

// Bits first to last - 1, for first <= last < 64.
constexpr quint64 bitRange(int first, int last)
{
    return ((quint64(1) << last) - 1) & ~((quint64(1) << first) - 1);
}
} // namespace WordScan

// Calls visit(start, end, special) for every token of the size code units (UTF-16 or UTF-8
// bytes) at data, in order: the token is [start, end), and special tells whether it holds a
// special code unit.
//
// The text is classified 64 code units at a time into a mask of separators and a mask of special
// code units. From these come a mask of the code units that start a token and one of the
// separators that end one, whose set bits are taken in turn, so the loop runs once per token
// rather than once per code unit. Inlined into its caller, so that what the visitor keeps stays
// in registers (a count of the bench's Zipf corpus ran 1% slower with it called, 2027).
template <typename Unit, typename Visit>
Q_ALWAYS_INLINE void forEachToken(const Unit *data, qsizetype size, Visit &&visit)
{
    WordScan::TextMasks<Unit> textMasks(data, size);
    qsizetype runningStart = -1; // where a token that runs on from an earlier block began, or -1
    bool runningSpecial = false; // whether that token holds a special code unit so far
    for (qsizetype base = 0; base < size; base += 64) {
        const int count = int(qMin<qsizetype>(64, size - base));
        WordScan::Masks masks = textMasks.at(base, count);
        if (count < 64)
            masks.separators |= ~quint64(0) << count; // the end of the text ends the last token
        const quint64 inside = ~masks.separators;
        // Bit i: code unit i - 1 is inside a token, counting the last one of the block before.
        const quint64 afterInside = (inside << 1) | quint64(runningStart >= 0);
        quint64 starts = inside & ~afterInside;
        quint64 ends = masks.separators & afterInside;
        if (runningStart >= 0) {
            if (ends == 0) { // the whole block is inside the token
                runningSpecial |= masks.specials != 0;
                continue;
            }
            const int end = int(qCountTrailingZeroBits(ends));
            ends &= ends - 1;
            visit(runningStart, base + end, runningSpecial || (masks.specials & WordScan::bitRange(0, end)) != 0);
            runningStart = -1;
        }
        // Starts and ends now alternate, beginning with a start; a last start without an end
        // begins a token that runs on into the next block.
        while (starts != 0) {
            const int first = int(qCountTrailingZeroBits(starts));
            starts &= starts - 1;
            if (ends == 0) {
                runningStart = base + first;
                runningSpecial = (masks.specials >> first) != 0;
                break;
            }
            const int end = int(qCountTrailingZeroBits(ends));
            ends &= ends - 1;
            visit(base + first, base + end,
                  masks.specials != 0 && (masks.specials & WordScan::bitRange(first, end)) != 0);
        }
    }
    if (runningStart >= 0)
        visit(runningStart, size, runningSpecial);
}

// Calls visit(word) for every word of text, in order. A token without special code units is a
// word as it stands; the others, rare in most texts, are trimmed and checked one by one.
template <typename Visit>
void forEachWord(QStringView text, Visit &&visit)
{
    const char16_t *const data = text.utf16();
    forEachToken(data, text.size(), [&](qsizetype start, qsizetype end, bool special) {
        const QStringView token(data + start, end - start);
        if (!special) {
            visit(token);
            return;
        }
        const QStringView word = WordRules::checkedToken(token);
        if (!word.isEmpty())
            visit(word);
    });
}
