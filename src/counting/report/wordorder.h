#pragma once

// Putting words in character-code order: the order of their UTF-16 code units, compared one by
// one, a word before every word it begins (std::lexicographical_compare over char16_t).

#include <QtGlobal>

#include <cstddef>

// A word to be put in order: its code units, their number, and a number that goes with it (the
// word's record in a tally, say). Sixteen bytes, so that sorting millions moves little memory.
struct WordRef {
    const char16_t *units;
    quint32 length;
    quint32 record;
};

// Sorts count words into character-code order, on up to threads threads (the pool's, see
// runOnThreads). The code units are only read, and must not change until it returns; equal words
// end up side by side, in no particular order. A prefix that words share is read a bounded number
// of times for each of them, not once for every comparison: URLs, paths, ids and time stamps sort
// about as fast as the same words with their shared part at the end. The stack it takes grows
// with the logarithm of count only, however long the words. Takes 16 bytes a word besides the
// words; throws std::bad_alloc when they cannot be had, leaving the words in some order.
void sortWords(WordRef *words, std::size_t count, int threads = 1);
