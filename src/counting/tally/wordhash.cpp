// The word hashes.

#include "counting/tally/wordhash.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <cstring>

namespace {

quint64 rotate(quint64 x, int bits)
{
    return (x << bits) | (x >> (64 - bits));
}

// SipHash's state, with its rounds per eight bytes and to finish as parameters.
template <int CompressionRounds, int FinishRounds>
struct SipState {
    explicit SipState(const quint64 key[2])
        : v0(key[0] ^ 0x736f6d6570736575u), v1(key[1] ^ 0x646f72616e646f6du), v2(key[0] ^ 0x6c7967656e657261u),
          v3(key[1] ^ 0x7465646279746573u)
    {
    }
    quint64 v0, v1, v2, v3;
    void round()
    {
        v0 += v1;
        v1 = rotate(v1, 13) ^ v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotate(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotate(v1, 17) ^ v2;
        v2 = rotate(v2, 32);
    }
    void compress(quint64 m)
    {
        v3 ^= m;
        for (int i = 0; i < CompressionRounds; ++i)
            round();
        v0 ^= m;
    }
    quint64 digest()
    {
        v2 ^= 0xff;
        for (int i = 0; i < FinishRounds; ++i)
            round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

} // namespace

WordKeys WordKeys::random()
{
    WordKeys keys;
    QRandomGenerator *source = QRandomGenerator::system();
    for (quint64 &part : keys.sip)
        part = source->generate64();
    for (quint64 &part : keys.pieces)
        part = source->generate64();
    return keys;
}

template <int CompressionRounds, int FinishRounds>
quint64 sipHash(const quint64 key[2], const void *bytes, std::size_t size)
{
    SipState<CompressionRounds, FinishRounds> s(key);
    const auto *p = static_cast<const unsigned char *>(bytes);
    const std::size_t whole = size & ~std::size_t(7);
    for (std::size_t i = 0; i < whole; i += 8) {
        quint64 m;
        std::memcpy(&m, p + i, 8);
        s.compress(qFromLittleEndian(m));
    }
    const std::size_t left = size - whole;
    quint64 tail = 0;
    if (left != 0) {
        std::memcpy(&tail, p + whole, 8);
        tail = qFromLittleEndian(tail) & (~quint64(0) >> (64 - 8 * left));
    }
    s.compress((quint64(size) << 56) | tail);
    return s.digest();
}

template quint64 sipHash<1, 3>(const quint64 key[2], const void *bytes, std::size_t size);
template quint64 sipHash<2, 4>(const quint64 key[2], const void *bytes, std::size_t size);

quint64 hashLongWord(const WordKeys &keys, const char *bytes, qsizetype length, quint64 shortPart)
{
    using namespace WordHashDetail;
    if (length > mediumWordLength)
        return sipHash<1, 3>(keys.sip, bytes, std::size_t(length));
    const quint64 *k = keys.pieces;
    quint64 h = shortPart;
    for (qsizetype at = 16; at < length; at += 16) {
        const WordKey block = loadKey(bytes + at, length - at);
        h += pairTerm(k + at / 4, block.first) + pairTerm(k + at / 4 + 2, block.second);
    }
    return mixed(h);
}
