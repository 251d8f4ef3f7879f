// The searches for separators, a stretch of blocks at a time.

#include "counting/scan/wordscan.h"

qsizetype WordScan::firstSeparator(const char *bytes, qsizetype size)
{
    ByteMasks masks(bytes, size);
    for (qsizetype i = 0; i < size; i += 64) {
        const quint64 separators = masks.at(i, int(qMin<qsizetype>(64, size - i))).separators;
        if (separators != 0)
            return i + qsizetype(qCountTrailingZeroBits(separators));
    }
    return size;
}

qsizetype WordScan::afterLastSeparator(const char *bytes, qsizetype from, qsizetype end)
{
    const auto classify = Simd::byteClassifiers().front().classify;
    while (end > from) {
        const qsizetype start = qMax(from, end - 64);
        Masks masks;
        if (end - start == 64)
            classify(bytes + start, 1, &masks);
        else
            masks = Simd::scalarMasks(bytes + start, int(end - start));
        if (masks.separators != 0)
            return start + 64 - qsizetype(qCountLeadingZeroBits(masks.separators));
        end = start;
    }
    return from;
}
