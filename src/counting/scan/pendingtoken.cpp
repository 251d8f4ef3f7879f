// The token that runs on into the next piece.

#include "counting/scan/pendingtoken.h"

#include "counting/scan/decoding.h"
#include "counting/scan/tokens.h"
#include "counting/scan/wordrules.h"
#include "counting/simd/classify.h"
#include "counting/tally/wordhash.h"

#include <algorithm>
#include <cstring>

namespace {

// A token this long is watched: shorter ones cost little to keep, and watching every token would
// cost a pass over the text.
constexpr qsizetype worthWatching = 1 << 16;

// The room after a token's bytes: the space that ends it, and what keys and hashes read.
constexpr qsizetype tail = 1 + wordPadding;

constexpr char utf8Mark[] = "\xef\xbb\xbf";

} // namespace

PendingToken::PendingToken(bool startsFile, bool isDecoded) : atStart(startsFile), decoded(isDecoded) { }

void PendingToken::setSize(qsizetype size)
{
    pending = size;
    if (bytes.size() < std::size_t(pending + tail))
        bytes.resize(std::size_t(pending + tail));
}

bool PendingToken::append(const char *data, qsizetype size)
{
    const qsizetype from = pending;
    setSize(pending + size);
    std::memcpy(bytes.data() + from, data, std::size_t(size));
    if (atStart && pending >= 3) {
        atStart = false;
        if (std::memcmp(bytes.data(), utf8Mark, 3) == 0) {
            std::memmove(bytes.data(), bytes.data() + 3, std::size_t(pending - 3));
            setSize(pending - 3);
        }
    }
    if (pending < worthWatching || atStart)
        return true;
    watch();
    return !rejected;
}

const char *PendingToken::ended()
{
    atStart = false;
    setSize(pending);
    bytes[std::size_t(pending)] = ' ';
    std::fill_n(bytes.begin() + pending + 1, wordPadding, '\0');
    return bytes.data();
}

void PendingToken::clear()
{
    pending = 0;
    watched = 0;
    seenCharacter = false;
    characterEnd = 0;
    spaceAfterCharacter = false;
    rejected = false;
    // A long token's room is given back; a short one's is kept for the next.
    if (bytes.size() > std::size_t(4 * worthWatching))
        std::vector<char>().swap(bytes);
}

// Looks at what is new of the token, up to where a sequence may still be cut short.
void PendingToken::watch()
{
    using WordRules::TokenUnit;
    const qsizetype end = Decoding::decodableEnd(bytes.data(), pending);
    const char *const p = bytes.data();
    const Simd::ByteClassifier classify = Simd::byteClassifiers().front().classify;
    qsizetype i = watched;
    while (i < end) {
        // 64 bytes that are neither suspect nor separators are characters alone, looked at
        // together: a long word is watched at the speed of memory.
        Simd::Masks block;
        if (end - i >= 64 && (classify(p + i, 1, &block), block.suspects == 0)) {
            if (spaceAfterCharacter)
                break;
            seenCharacter = true;
            i += 64;
            characterEnd = i;
            continue;
        }
        char32_t c;
        bool invalid = false;
        const qsizetype length = Tokens::characterAt(p, i, end, decoded, c, invalid);
        if (c != '\r') {
            const TokenUnit unit = WordRules::tokenUnit(c);
            if (unit == TokenUnit::Rejecting || (unit == TokenUnit::Character && spaceAfterCharacter))
                break;
            if (unit == TokenUnit::InnerSpace) {
                spaceAfterCharacter |= seenCharacter;
            } else if (unit == TokenUnit::Character) {
                seenCharacter = true;
                characterEnd = i + length;
            }
        }
        i += length;
    }
    if (i < end) { // no word: dropped
        clear();
        rejected = true;
        return;
    }
    // White space, whole characters of it, is dropped from before the first character, and a run
    // of it after the last that holds a tab or the like stands as one tab.
    qsizetype keptFrom = end;
    qsizetype keptTo = end;
    if (!seenCharacter) {
        keptFrom = 0;
    } else if (spaceAfterCharacter && characterEnd + 1 < end) {
        bytes[std::size_t(characterEnd)] = '\t';
        keptFrom = characterEnd + 1;
    }
    if (keptFrom < keptTo) {
        std::memmove(bytes.data() + keptFrom, bytes.data() + keptTo, std::size_t(pending - keptTo));
        pending -= keptTo - keptFrom;
    }
    watched = keptFrom;
}
