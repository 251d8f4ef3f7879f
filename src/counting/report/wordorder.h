#pragma once

// Putting words, kept as their UTF-8 bytes, in character-code order: the order of their UTF-16
// code units, compared one by one, a word before every word it begins. That is the order of the
// bytes, but for the characters U+E000 to U+FFFF, whose code units follow the surrogates of the
// characters beyond U+FFFF: their lead bytes, 0xee and 0xef, are taken for 0xf5 and 0xf6, which
// no UTF-8 holds. A lone surrogate, which only a UTF-16 or UTF-32 file can hold, is ordered as
// its code unit among the surrogate pairs, by a comparison that decodes the words.

#include <QtGlobal>

#include <cstddef>

// A word to be put in order: its bytes, their number, and a number that goes with it (the
// word's record in a tally, say). Sixteen bytes, so that sorting millions moves little memory.
struct WordRef {
    const char *bytes;
    quint32 length;
    quint32 record;
};

// Sorts count words into character-code order, on up to threads threads (the pool's, see
// runOnThreads). The bytes are only read, and must not change until it returns; equal words end
// up side by side, in no particular order. A prefix that words share is read a bounded number of
// times for each of them, not once for every comparison: URLs, paths, ids and time stamps sort
// about as fast as the same words with their shared part at the end. The stack it takes grows
// with the logarithm of count only, however long the words. Takes 32 bytes a word besides the
// words; throws std::bad_alloc when they cannot be had, leaving the words in some order.
// loneSurrogates: some word holds a lone surrogate, and all are compared by their code units.
void sortWords(WordRef *words, std::size_t count, int threads = 1, bool loneSurrogates = false);

// Whether a comes before b in character-code order, decoding them: for words with lone
// surrogates, and as the order's definition in tests.
bool lessByCodeUnits(const char *a, std::size_t aLength, const char *b, std::size_t bLength);
