#pragma once

// Hashing words, as their bytes, with keys drawn afresh for every count, so that no text can be
// crafted to make them collide: words of up to mediumWordLength bytes, which are nearly all
// words, by pair-multiply-shift over their bytes as 32-bit pieces, whose high half is strongly
// universal (Thorup, "High Speed Hashing for Integers and Strings", 2015: for two distinct words
// chosen without knowing the keys, the chance that they collide is that of random values),
// finished by a multiply and shifts that break the arithmetic structure the sum keeps of words
// such as user000001, user000002, which linear probing would otherwise pile up into runs;
// SipHash-1-3, the hash of Rust's and CPython's tables, for longer ones.

#include <QtGlobal>

#include <cstddef>
#include <cstring>

// Words of at most this many bytes are short: their bytes are their key, kept in their entry.
constexpr int shortWordLength = 16;
// Words of at most this many bytes are hashed by pair-multiply-shift, longer ones by SipHash.
constexpr int mediumWordLength = 64;
// How many bytes after a word that is hashed or keyed must be readable.
constexpr qsizetype wordPadding = 16;

// The keys of one count's hashes. Every tally that shares words with another uses the same keys.
struct WordKeys {
    // Keys from the system's random source.
    static WordKeys random();
    quint64 sip[2] = {}; // SipHash's, for longer words
    // Pair-multiply-shift's: one for each 32-bit piece of a medium word, then one for the length,
    // then one added to every hash.
    quint64 pieces[mediumWordLength / 4 + 2] = {};
};

// The first 16 bytes of a word, as two machine words in memory order, zero after the word's
// end: a short word's key, compared in two instructions.
struct WordKey {
    quint64 first = 0;
    quint64 second = 0;
    friend bool operator==(const WordKey &a, const WordKey &b)
    {
        return ((a.first ^ b.first) | (a.second ^ b.second)) == 0;
    }
};

namespace WordHashDetail {

// For each length up to 16, the bytes of a key that a word of that length takes up, in memory
// order: its own, then zeros.
struct KeyMasks {
    WordKey masks[shortWordLength + 1];
    constexpr KeyMasks() : masks{}
    {
        for (int length = 0; length <= shortWordLength; ++length)
            masks[length] = {bytesMask(length), bytesMask(length - 8)};
    }
    static constexpr quint64 bytesMask(int bytes)
    {
        if (bytes <= 0)
            return 0;
        if (bytes >= 8)
            return ~quint64(0);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        return (quint64(1) << (8 * bytes)) - 1;
#else
        return ~(~quint64(0) >> (8 * bytes));
#endif
    }
};
inline constexpr KeyMasks keyMasks;

// The 16 bytes of a word from p on, of which length are left in the word, kept in memory order
// so that a key stored is the word's bytes; all 16 must be readable.
inline WordKey loadKey(const char *p, qsizetype length)
{
    WordKey key;
    std::memcpy(&key.first, p, 8);
    std::memcpy(&key.second, p + 8, 8);
    const WordKey &mask = keyMasks.masks[qMin(length, qsizetype(shortWordLength))];
    return {key.first & mask.first, key.second & mask.second};
}

// Two 32-bit pieces of a word as one term of the sum.
inline quint64 pairTerm(const quint64 *keys, quint64 pieces)
{
    return (keys[0] + (pieces >> 32)) * (keys[1] + (pieces & 0xffffffffu));
}

inline quint64 mixed(quint64 h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdu;
    h ^= h >> 33;
    return h;
}

} // namespace WordHashDetail

// SipHash-c-d of size bytes under key: c rounds for every eight bytes, d to finish. The 8 bytes
// from the last whole 8 on must be readable (the tail is read as one machine word and masked)
// unless size is a multiple of 8. SipHash-2-4 is there for its published test vectors.
template <int CompressionRounds, int FinishRounds>
quint64 sipHash(const quint64 key[2], const void *bytes, std::size_t size);

// The key of a word of length bytes at bytes, with wordPadding readable bytes after it: its
// bytes if it is short, its first 16 otherwise.
inline WordKey wordKey(const char *bytes, qsizetype length)
{
    return WordHashDetail::loadKey(bytes, length);
}

// The hash of a word longer than a short one.
quint64 hashLongWord(const WordKeys &keys, const char *bytes, qsizetype length, quint64 shortPart);

// The hash of the word of length bytes at bytes, whose key is key, with wordPadding readable
// bytes after it.
inline quint64 hashWord(const WordKeys &keys, const char *bytes, qsizetype length, const WordKey &key)
{
    using namespace WordHashDetail;
    constexpr int lengthKey = mediumWordLength / 4;
    const quint64 *k = keys.pieces;
    const quint64 h =
            k[lengthKey + 1] + k[lengthKey] * quint64(length) + pairTerm(k, key.first) + pairTerm(k + 2, key.second);
    if (Q_LIKELY(length <= shortWordLength))
        return mixed(h);
    return hashLongWord(keys, bytes, length, h);
}
