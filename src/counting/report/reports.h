#pragma once

// The three reports of a tally: the ranked listing, the alphabetical listing and the count summary.

#include "counting/base/memory.h"

#include <QtGlobal>

class QIODevice;
class SealedTally;

// A distinct word, by its record in the sealed tally, and the number of times it occurs.
struct WordCount {
    qint64 occurrences;
    quint32 record;
};

// True when a has more occurrences than b. Equal counts are not ordered.
bool compareByOccurrences(const WordCount &a, const WordCount &b);

// The tally's words in character-code order (UTF-16 code units), sorted on up to threads
// threads. The records must not outlive the tally.
LargeVector<WordCount> alphabeticalRecords(const SealedTally &tally, int threads = 1);

// The same records ranked by count, largest first, in the order std::sort with
// compareByOccurrences leaves them over the records in alphabetical order; on up to threads
// threads.
void rankRecords(LargeVector<WordCount> &records, int threads = 1);

// Writes the report the flags select to out: the count summary "n (u)" if countOnly, else the
// alphabetical listing "word (count)" if sortByWord, else the ranked listing "(count) word".
// Everything a listing needs is taken before its first line, so that running out of memory
// prints none of it: std::bad_alloc is thrown before the first line or not at all. Words are
// written as their UTF-8 bytes, U+FEFF included, a lone surrogate as '?'.
void printReport(QIODevice &out, const SealedTally &tally, bool sortByWord, bool countOnly, int threads = 1);
