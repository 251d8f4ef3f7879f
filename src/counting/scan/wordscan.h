#pragma once

// The scanner of a text's tokens: the bytes are classified a stretch of 64-byte blocks at a time
// (simd/classify.h), ahead of the walk over their tokens, which then runs once a token rather
// than once a byte.

#include "counting/scan/wordrules.h"
#include "counting/simd/classify.h"

#include <QStringView>
#include <QtGlobal>
#include <qalgorithms.h>

namespace WordScan {

using Simd::Masks;

// The masks of the blocks of a text's bytes, taken in order: the whole blocks a stretch at a
// time, with the fastest classifier, the last short one by the rule itself.
class ByteMasks {
public:
    ByteMasks(const char *bytes, qsizetype byteCount)
        : data(bytes), size(byteCount), classify(Simd::byteClassifiers().front().classify)
    {
    }
    // The masks of the count bytes from base on, at most 64; base is 0 at the first call and 64
    // more at each one after.
    Masks at(qsizetype base, int count)
    {
        if (count < 64)
            return Simd::scalarMasks(data + base, count);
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
    const Simd::ByteClassifier classify;
    qsizetype begin = 0;
    qsizetype end = 0; // the stretch classified is [begin, end)
    Masks stretch[stretchBlocks];
};

// The masks of UTF-16 code units, one by one, for the words of a text in memory (extractWords);
// files are counted from their bytes, a UTF-16 or UTF-32 one once its text is encoded.
struct UnitMasks {
    UnitMasks(const char16_t *units, qsizetype) : data(units) { }
    Masks at(qsizetype base, int count) const
    {
        Masks masks;
        for (int i = 0; i < count; ++i) {
            const WordRules::Kind kind = WordRules::kindOf(data[base + i]);
            masks.separators |= quint64(kind == WordRules::Separator) << i;
            masks.suspects |= quint64(kind == WordRules::Suspect) << i;
        }
        return masks;
    }
    const char16_t *data;
};

template <typename Unit>
struct TextMasks;
template <>
struct TextMasks<char> : ByteMasks {
    using ByteMasks::ByteMasks;
};
template <>
struct TextMasks<char16_t> : UnitMasks {
    using UnitMasks::UnitMasks;
};

// Bits first to last - 1, for first <= last < 64.
constexpr quint64 bitRange(int first, int last)
{
    return ((quint64(1) << last) - 1) & ~((quint64(1) << first) - 1);
}

// Where the first space or line feed of the size bytes is, or size if they hold none.
qsizetype firstSeparator(const char *bytes, qsizetype size);

// Where the byte after the last space or line feed of bytes[from, end) is, or from if they hold
// none.
qsizetype afterLastSeparator(const char *bytes, qsizetype from, qsizetype end);

} // namespace WordScan

// Calls visit(start, end, suspect) for every token of the size bytes (or UTF-16 code units) at
// data, in order: the token is [start, end), and suspect tells whether it holds a suspect byte.
//
// From the masks of a block come a mask of the bytes that start a token and one of the
// separators that end one, whose set bits are taken in turn. Inlined into its caller, so that
// what the visitor keeps stays in registers.
template <typename Unit, typename Visit>
Q_ALWAYS_INLINE void forEachToken(const Unit *data, qsizetype size, Visit &&visit)
{
    WordScan::TextMasks<Unit> textMasks(data, size);
    qsizetype runningStart = -1; // where a token that runs on from an earlier block began, or -1
    bool runningSuspect = false; // whether that token holds a suspect byte so far
    for (qsizetype base = 0; base < size; base += 64) {
        const int count = int(qMin<qsizetype>(64, size - base));
        WordScan::Masks masks = textMasks.at(base, count);
        if (count < 64)
            masks.separators |= ~quint64(0) << count; // the end of the text ends the last token
        const quint64 inside = ~masks.separators;
        // Bit i: byte i - 1 is inside a token, counting the last one of the block before.
        const quint64 afterInside = (inside << 1) | quint64(runningStart >= 0);
        quint64 starts = inside & ~afterInside;
        quint64 ends = masks.separators & afterInside;
        if (runningStart >= 0) {
            if (ends == 0) { // the whole block is inside the token
                runningSuspect |= masks.suspects != 0;
                continue;
            }
            const int end = int(qCountTrailingZeroBits(ends));
            ends &= ends - 1;
            visit(runningStart, base + end, runningSuspect || (masks.suspects & WordScan::bitRange(0, end)) != 0);
            runningStart = -1;
        }
        // Starts and ends now alternate, beginning with a start; a last start without an end
        // begins a token that runs on into the next block.
        while (starts != 0) {
            const int first = int(qCountTrailingZeroBits(starts));
            starts &= starts - 1;
            if (ends == 0) {
                runningStart = base + first;
                runningSuspect = (masks.suspects >> first) != 0;
                break;
            }
            const int end = int(qCountTrailingZeroBits(ends));
            ends &= ends - 1;
            visit(base + first, base + end,
                  masks.suspects != 0 && (masks.suspects & WordScan::bitRange(first, end)) != 0);
        }
    }
    if (runningStart >= 0)
        visit(runningStart, size, runningSuspect);
}

// Calls visit(word) for every word of text, whose carriage returns are dropped, in order.
template <typename Visit>
void forEachWord(QStringView text, Visit &&visit)
{
    const char16_t *const data = text.utf16();
    forEachToken(data, text.size(), [&](qsizetype start, qsizetype end, bool suspect) {
        const QStringView token(data + start, end - start);
        if (!suspect) {
            visit(token);
            return;
        }
        const QStringView word = WordRules::checkedToken(token);
        if (!word.isEmpty())
            visit(word);
    });
}
