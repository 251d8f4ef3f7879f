#pragma once

// What a word is. The text is cut into tokens at spaces and line feeds; each token is trimmed of
// white space at both ends, as QChar::isSpace defines it (the ASCII white space and the Unicode
// spaces such as the no-break space); a trimmed token is a word if it is not empty and holds no
// comma and none of the other ASCII white-space characters (tab, vertical tab, form feed,
// carriage return). Other punctuation and letter case are part of the word, so "the", "The" and
// "the." are three words, and "red," is no word at all.

#include <QStringView>
#include <QtGlobal>
#include <qalgorithms.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace WordRules {
enum Kind : unsigned char { Plain, Separator, Special };

// What a UTF-16 code unit means to the word rules. Separator: space and line feed. Special: the
// comma and the other ASCII white space, which reject a token unless trimming removes them, and
// everything beyond ASCII, which may be white space that trimming removes.
constexpr Kind kindOf(char16_t c)
{
    if (c == u' ' || c == u'\n')
        return Separator;
    if (c >= 0x80 || c == u',' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r')
        return Special;
    return Plain;
}

// The token with white space trimmed from both ends, or an empty view if the trimmed token
// holds a comma or ASCII white space.
QStringView checkedToken(QStringView token);

// For up to 64 code units from p: bit i of separators is set when p[i] is a Separator, bit i of
// specials when it is Special.
struct Masks {
    quint64 separators = 0;
    quint64 specials = 0;
};

#if defined(__SSE2__)
// The masks of 16 code units at once.
inline void addMasks16(const char16_t *p, int shift, Masks &masks)
{
    const auto kinds = [](__m128i v, __m128i &separator, __m128i &special) {
        const __m128i lineFeed = _mm_cmpeq_epi16(v, _mm_set1_epi16('\n'));
        separator = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(' ')), lineFeed);
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xff80))), _mm_setzero_si128());
        const __m128i tabToReturn = _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(8)),
                                                  _mm_cmplt_epi16(v, _mm_set1_epi16(14)));
        special = _mm_or_si128(_mm_andnot_si128(ascii, _mm_set1_epi16(-1)),
                               _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(',')),
                                            _mm_andnot_si128(lineFeed, tabToReturn)));
    };
    __m128i separatorLow, specialLow, separatorHigh, specialHigh;
    kinds(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), separatorLow, specialLow);
    kinds(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), separatorHigh, specialHigh);
    masks.separators |= quint64(unsigned(_mm_movemask_epi8(_mm_packs_epi16(separatorLow, separatorHigh)))) << shift;
    masks.specials |= quint64(unsigned(_mm_movemask_epi8(_mm_packs_epi16(specialLow, specialHigh)))) << shift;
}
#endif

inline Masks masksOf(const char16_t *p, int count)
{
    Masks masks;
#if defined(__SSE2__)
    if (count == 64) {
        for (int i = 0; i < 64; i += 16)
            addMasks16(p + i, i, masks);
        return masks;
    }
#endif
    for (int i = 0; i < count; ++i) {
        const Kind kind = kindOf(p[i]);
        masks.separators |= quint64(kind == Separator) << i;
        masks.specials |= quint64(kind == Special) << i;
    }
    return masks;
}

// Bits first to last - 1, for first <= last < 64.
constexpr quint64 bitRange(int first, int last)
{
    return ((quint64(1) << last) - 1) & ~((quint64(1) << first) - 1);
}
} // namespace WordRules

// Calls visit(word) for every word of text, in order.
//
// The text is classified 64 code units at a time into a mask of separators and a mask of special
// code units. From these come a mask of the code units that start a token and one of the
// separators that end one, whose set bits are taken in turn, so the loop runs once per token
// rather than once per code unit. A token without special code units is a word as it stands; the
// others, rare in most texts, are trimmed and checked one by one.
template <typename Visit>
void forEachWord(QStringView text, Visit &&visit)
{
    const char16_t *const data = text.utf16();
    const qsizetype size = text.size();
    const auto handleToken = [&](qsizetype start, qsizetype end, bool special) {
        const QStringView token(data + start, end - start);
        if (!special) {
            visit(token);
            return;
        }
        const QStringView word = WordRules::checkedToken(token);
        if (!word.isEmpty())
            visit(word);
    };

    qsizetype runningStart = -1; // where a token that runs on from an earlier block began, or -1
    bool runningSpecial = false; // whether that token holds a special code unit so far
    for (qsizetype base = 0; base < size; base += 64) {
        const int count = int(qMin<qsizetype>(64, size - base));
        WordRules::Masks masks = WordRules::masksOf(data + base, count);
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
            const int end = qCountTrailingZeroBits(ends);
            ends &= ends - 1;
            handleToken(runningStart, base + end, runningSpecial || (masks.specials & WordRules::bitRange(0, end)) != 0);
            runningStart = -1;
        }
        // Starts and ends now alternate, beginning with a start; a last start without an end
        // begins a token that runs on into the next block.
        while (starts != 0) {
            const int first = qCountTrailingZeroBits(starts);
            starts &= starts - 1;
            if (ends == 0) {
                runningStart = base + first;
                runningSpecial = (masks.specials >> first) != 0;
                break;
            }
            const int end = qCountTrailingZeroBits(ends);
            ends &= ends - 1;
            handleToken(base + first, base + end, (masks.specials & WordRules::bitRange(first, end)) != 0);
        }
    }
    if (runningStart >= 0)
        handleToken(runningStart, size, runningSpecial);
}
