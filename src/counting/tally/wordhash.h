#pragma once

// Hashing words with keys drawn afresh for every count, so that no text can be crafted to make
// them collide: for words of up to mediumWordLength code units, which are nearly all words, a
// keyed multiply-shift hash that is strongly universal, finished by a mix that spreads its
// structure; SipHash-1-3 for longer ones.

#include <QtGlobal>

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Words of at most this many code units are short: hashed and compared as a ShortKey, and kept
// inside their record.
constexpr int shortWordLength = 10;
// Words of at most this many code units, each below U+0100, are narrow: their ShortKey holds one
// byte a code unit, so that they are short too. Most words of English and Western European text
// are narrow, and one of ASCII is keyed by the file's bytes as they are.
constexpr int narrowWordLength = 20;
// Words of at most this many code units are hashed by multiply-shift, longer ones by SipHash.
constexpr int mediumWordLength = 32;

// A word's shape, as a pending word and a record give it: its length in code units, with
// narrowShape set if it is narrow. Words of two shapes are never the same.
constexpr quint32 narrowShape = quint32(1) << 31;
inline qsizetype shapeLength(quint32 shape)
{
    return qsizetype(shape & ~narrowShape);
}
inline bool isNarrow(quint32 shape)
{
    return (shape & narrowShape) != 0;
}

// The keys of one count's hashes. Every tally that shares words with another uses the same keys.
struct WordKeys {
    // Keys from the system's random source.
    static WordKeys random();
    quint64 sip[2] = {}; // SipHash's, for longer words
    // The multiply-shift hash's: one for each 32-bit piece of a word (two code units), then one
    // for its length, then one added to every hash.
    quint64 multipliers[mediumWordLength / 2 + 2] = {};
    // Every hash is ANDed with this; a test sets it to 0 to give all words one hash.
    quint64 mask = ~quint64(0);
};

// A short word as machine words: its code units as they lie in memory, zero after its end, so
// that two short words of one length are compared in three instructions; or a narrow word's code
// units, a byte each, the same way.
struct ShortKey {
    quint64 first; // code units 0 to 3, or of a narrow word 0 to 7
    quint64 second; // 4 to 7, or 8 to 15
    quint32 third; // 8 and 9, or 16 to 19
};
static_assert(shortWordLength == 10 && narrowWordLength == 20, "a ShortKey holds ten code units, or twenty bytes");

inline bool operator==(const ShortKey &a, const ShortKey &b)
{
    return ((a.first ^ b.first) | (a.second ^ b.second) | quint64(a.third ^ b.third)) == 0;
}

inline bool isShort(qsizetype length)
{
    return length <= shortWordLength;
}

// Whether a word of this shape is hashed, compared and kept as its ShortKey.
inline bool isKeyed(quint32 shape)
{
    // Narrow, or short: as a signed number, a narrow shape is negative.
    static_assert(narrowShape == quint32(1) << 31, "the narrow bit is the sign bit");
    return qint32(shape) <= qint32(shortWordLength);
}

namespace WordHashDetail {

// The first bytes bytes, in memory order, of a word of Bits bits.
template <typename Bits>
constexpr Bits bytesMask(int bytes)
{
    if (bytes == 0)
        return 0;
    if (bytes == int(sizeof(Bits)))
        return Bits(~Bits(0));
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return Bits((Bits(1) << (8 * bytes)) - 1);
#else
    return Bits(~Bits(0) << (8 * (int(sizeof(Bits)) - bytes)));
#endif
}

// For each length, the bytes of a ShortKey that its code units take up.
struct ShortMasks {
    ShortKey masks[shortWordLength + 1];
    constexpr ShortMasks() : masks{}
    {
        for (int length = 0; length <= shortWordLength; ++length) {
            const int bytes = 2 * length;
            masks[length] = {bytesMask<quint64>(qBound(0, bytes, 8)), bytesMask<quint64>(qBound(0, bytes - 8, 8)),
                             bytesMask<quint32>(qBound(0, bytes - 16, 4))};
        }
    }
};
inline constexpr ShortMasks shortMasks;

// Where the multiply-shift hash keeps the multiplier of a word's length, and its addend.
constexpr int lengthMultiplier = mediumWordLength / 2;
constexpr int addend = lengthMultiplier + 1;

// MurmurHash3's bijective finish (fmix64).
inline quint64 finishMix(quint64 h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdu;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53u;
    h ^= h >> 33;
    return h;
}

} // namespace WordHashDetail

// The twenty bytes at p as a ShortKey, as they are.
inline ShortKey keyAt(const char *p)
{
    ShortKey key;
    std::memcpy(&key.first, p, 8);
    std::memcpy(&key.second, p + 8, 8);
    std::memcpy(&key.third, p + 16, 4);
    return key;
}
// The ten code units at p, the same way.
inline ShortKey keyAt(const char16_t *p)
{
    return keyAt(reinterpret_cast<const char *>(p));
}

// Writes key back as the twenty bytes it holds, at p.
inline void putKey(char16_t *p, const ShortKey &key)
{
    std::memcpy(p, &key.first, 8);
    std::memcpy(p + 4, &key.second, 8);
    std::memcpy(p + 8, &key.third, 4);
}

// The key of the short word of length code units at p; the code units after it, up to
// shortWordLength in all, must be readable.
inline ShortKey shortKey(const char16_t *p, qsizetype length)
{
    ShortKey key = keyAt(p);
    const ShortKey &mask = WordHashDetail::shortMasks.masks[length];
    key.first &= mask.first;
    key.second &= mask.second;
    key.third &= mask.third;
    return key;
}

// The key of the narrow word whose code units are the length bytes at bytes, at most
// narrowWordLength.
inline ShortKey narrowKey(const char *bytes, qsizetype length)
{
    char key[narrowWordLength] = {};
    std::memcpy(key, bytes, std::size_t(length));
    return keyAt(key);
}

#if defined(__SSE2__)
// Sixteen bytes, the first count of them (at most 16) all ones, the rest zeros.
inline __m128i firstBytesMask(qsizetype count)
{
    // Sixteen bytes from 16 - count on.
    static constexpr signed char ones[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(ones + 16 - count));
}
#endif

// The same for at most 16 bytes, of which 16 from bytes on must be readable: built in registers.
inline ShortKey narrowKey16(const char *bytes, qsizetype length)
{
#if defined(__SSE2__)
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes)), firstBytesMask(length));
    ShortKey key;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&key.first), v);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&key.second), _mm_unpackhi_epi64(v, v));
    key.third = 0;
    return key;
#else
    return narrowKey(bytes, length);
#endif
}

// How many code units after a word of up to narrowWordLength must be readable for narrowKey:
// it reads three blocks of eight.
constexpr int narrowPadding = 24;

// Whether the word of length code units at units, at most narrowWordLength, is narrow, all its
// code units below U+0100; if so its key is left in key. narrowPadding code units from units on
// must be readable.
inline bool narrowKey(const char16_t *units, qsizetype length, ShortKey &key)
{
    if (units[0] >= 0x100) // a word of another script, told at once
        return false;
#if defined(__SSE2__)
    // Lanes 24 - length on: length of all ones, then zeros, eight at a time.
    static constexpr short ones[48] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    const auto kept = [&](qsizetype block) {
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ones + 24 - length + 8 * block));
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(units + 8 * block)), mask);
    };
    const __m128i a = kept(0);
    const __m128i b = kept(1);
    const __m128i c = kept(2);
    const __m128i high = _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), c), _mm_set1_epi16(short(0xff00)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xffff)
        return false;
    const __m128i first = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&key.first), first);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&key.second), _mm_unpackhi_epi64(first, first));
    key.third = quint32(_mm_cvtsi128_si32(_mm_packus_epi16(c, c)));
#else
    char bytes[narrowWordLength] = {};
    for (qsizetype i = 0; i < length; ++i) {
        if (units[i] >= 0x100)
            return false;
        bytes[i] = char(units[i]);
    }
    key = keyAt(bytes);
#endif
    return true;
}

// The hash of a word of up to mediumWordLength code units: vector multiply-shift over its code
// units as 32-bit pieces (two code units each, as they lie in memory, zero after the word's end)
// and its length, under multipliers drawn at random for each count. Its high 32 bits are
// strongly universal (Thorup, "High Speed Hashing for Integers and Strings", 2015: with 64-bit
// arithmetic, the top 33 bits of b + sum of a_i x_i over 32-bit x_i): for any two distinct words,
// chosen without knowing the multipliers, the chance that they collide is that of random values.
// Pairwise chances are not all that linear probing needs, though: the sum keeps the arithmetic
// structure of words such as user000001, user000002, ..., whose hashes then fall in runs that pile
// up into long clusters under some keys. The bijective finish of MurmurHash3 breaks that
// structure and keeps every collision chance as it was. For a word of 10 to 32 code units it all
// takes some two fifths of the instructions of SipHash-1-3. A narrow word is hashed the same way
// over its key, four code units a piece, with its shape for its length: the shape tells narrow
// words from others, so no two words give the hash the same input.
inline quint64 shortHash(const WordKeys &keys, const ShortKey &key, qsizetype length)
{
    using namespace WordHashDetail;
    const quint64 *a = keys.multipliers;
    return finishMix(a[addend] + a[0] * (key.first & 0xffffffffu) + a[1] * (key.first >> 32)
                     + a[2] * (key.second & 0xffffffffu) + a[3] * (key.second >> 32) + a[4] * quint64(key.third)
                     + a[lengthMultiplier] * quint64(length));
}

// The same hash of a word longer than a short one, of at most mediumWordLength code units.
inline quint64 mediumHash(const WordKeys &keys, const char16_t *units, qsizetype length)
{
    using namespace WordHashDetail;
    const quint64 *a = keys.multipliers;
    quint64 h = a[addend] + a[lengthMultiplier] * quint64(length);
    const qsizetype pairs = length / 2;
    for (qsizetype i = 0; i < pairs; ++i) {
        quint32 piece;
        std::memcpy(&piece, units + 2 * i, 4);
        h += a[i] * piece;
    }
    if (length % 2 != 0) {
        // The last piece: its second code unit is past the word's end, so zero.
        const char16_t last[2] = {units[length - 1], u'\0'};
        quint32 piece;
        std::memcpy(&piece, last, 4);
        h += a[pairs] * piece;
    }
    return finishMix(h);
}

// SipHash-c-d of size bytes under key: c rounds for every eight bytes, d to finish. The 8 bytes
// from the last whole 8 on must be readable (the tail is read as one machine word and masked)
// unless size is a multiple of 8. Words are hashed with SipHash-1-3, the variant that Rust and
// CPython use for their tables; SipHash-2-4 is there for its published test vectors.
template <int CompressionRounds, int FinishRounds>
quint64 sipHash(const quint64 key[2], const void *bytes, std::size_t size);

inline quint64 sipHash13(const quint64 key[2], const void *bytes, std::size_t size)
{
    return sipHash<1, 3>(key, bytes, size);
}

// The hash of the word of length code units at units, whose next shortWordLength code units must
// be readable; the key of a short word is left in key.
inline quint64 hashWord(const WordKeys &keys, const char16_t *units, qsizetype length, ShortKey &key)
{
    if (isShort(length)) {
        key = shortKey(units, length);
        return shortHash(keys, key, length) & keys.mask;
    }
    if (length <= mediumWordLength)
        return mediumHash(keys, units, length) & keys.mask;
    return sipHash13(keys.sip, units, std::size_t(length) * 2) & keys.mask;
}
