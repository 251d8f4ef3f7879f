#pragma once

// Bytes to UTF-16 as Qt decodes a whole file: UTF-8, as QString::fromUtf8 does, unless the file
// starts with a byte-order mark of UTF-16 or UTF-32, which a text-mode QTextStream then decodes
// by; a UTF-8 mark at the start is skipped; every carriage return is dropped after decoding.
//
// UTF-8 is decoded in pieces cut where that cannot change the result, so the text is the same
// wherever the reads fall: a sequence cut short by a read, or by the end of the file, is replaced
// as it would be anywhere else. (QTextStream replaces an invalid sequence that straddles two of
// its 16 KiB reads by one U+FFFD instead of one per byte, and drops one at the end of the file.)

#include <QString>
#include <QtGlobal>
#include <qalgorithms.h>

#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class QByteArray;
class QIODevice;

namespace Decoding {

// True when the first bytes of a file hold a byte-order mark of UTF-16 or UTF-32, by which the
// file is decoded.
bool startsWide(const char *head, qsizetype size);

// How many of the UTF-8 bytes can be decoded apart from those that follow them: up to after an
// ASCII byte, before any other byte that is not a continuation, or anywhere past four
// continuation bytes in a row, which no sequence holds.
qsizetype decodableEnd(const char *bytes, qsizetype size);

// The text of UTF-8 bytes cut at decodableEnd, carriage returns dropped. startOfFile: the bytes
// begin the file, where a byte-order mark is skipped; anywhere else one is a character (U+FEFF).
QString decodeUtf8(const char *bytes, qsizetype size, bool startOfFile);

// Writes the text of the size UTF-8 bytes of one token to units, which has room for size + 16
// code units, and returns how many it wrote: what the token is in the text decoded whole,
// anywhere but at the start of the file. The readable bytes from bytes on (more than size) hold
// the separator after the token, a space or a line feed; the decoder reads blocks of them, but
// decodes none after the token. Valid UTF-8 is decoded here; a token that holds anything else (an
// invalid sequence, a byte-order mark, a noncharacter) is decoded by decodeUtf8 with the
// separator after it. plain is set when the text is sure to hold no character that trimming
// removes or that rejects a token, so that it is a word as it stands if it is not empty. Returns
// -1, having decoded what comes before, for a token with a comma, which is never a word: about one
// token in twenty of prose.
qsizetype decodeToken(const char *bytes, qsizetype size, qsizetype readable, char16_t *units, bool &plain);

// Reads a file with a wide byte-order mark to its end through a text-mode QTextStream, head (the
// bytes already read from input) first, and passes the text on in pieces of up to chunkUnits
// code units, carriage returns dropped. Returns false if reading failed before the end.
bool readWideText(QIODevice &input, const QByteArray &head, int chunkUnits,
                  const std::function<void(const QString &)> &text);

// Whether the device is a file that reported a read error.
bool readFailed(const QIODevice &input);

// Of the 16 bytes at p, decodes to units (room for 8 code units) the two-byte sequences (U+0080
// to U+07FF) that follow one another from p on, no more than most of them, and returns how many
// they are; spaces tells whether U+0085 or U+00A0 is among them.
inline int twoByteRun(const uchar *p, int most, char16_t *units, bool &spaces)
{
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // As signed bytes, a lead byte 0xc2 to 0xdf is -62 to -33, a continuation byte -128 to -65.
    const __m128i leads = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)));
    const __m128i continuations = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    const unsigned pairs =
            unsigned(_mm_movemask_epi8(leads)) & (unsigned(_mm_movemask_epi8(continuations)) >> 1) & 0x5555u;
    // The first lane that is not a pair, and the bits of the lanes before it.
    const unsigned firstOther = (~pairs & 0x5555u) | 0x10000u;
    const unsigned before = (firstOther & (0u - firstOther)) - 1;
    const int count = qMin(int(qCountTrailingZeroBits(firstOther)) / 2, most);
    // Each pair as a 16-bit lane: the lead byte low, the continuation byte high.
    const __m128i units16 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x1f)), 6),
                                         _mm_and_si128(_mm_srli_epi16(v, 8), _mm_set1_epi16(0x3f)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(units), units16);
    const __m128i white = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(short(0x85c2))),
                                       _mm_cmpeq_epi16(v, _mm_set1_epi16(short(0xa0c2))));
    // Among the pairs: a lane of a run cut short by most is past the token, whose separator
    // ends the pairs anyway.
    spaces = (unsigned(_mm_movemask_epi8(white)) & before) != 0;
    return count;
#else
    Q_UNUSED(p);
    Q_UNUSED(most);
    Q_UNUSED(units);
    Q_UNUSED(spaces);
    return 0;
#endif
}

} // namespace Decoding
