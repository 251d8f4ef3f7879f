#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <vector>

class QIODevice;
class QTextStream;

// A distinct word and the number of times it occurs.
struct WordCount {
    qint64 occurrences;
    QString word;
};

// The distinct words of a text with their counts. Each distinct word is stored once, when it is
// first seen: a word of up to ten code units inside its bucket, a longer one in a character
// store. An open-addressing hash table of flat buckets, two to a cache line, holds each word's
// count and characters or where they are, so counting a word that was seen before allocates
// nothing and, for most words, touches one cache line. (QHash and std::unordered_map allocate a
// node per word and chase a pointer per lookup, which was most of the run time on large texts.)
struct WordTally {
    static constexpr int inlineLength = 10;
    struct alignas(32) Bucket {
        qint64 count; // 0: the bucket is free
        qint32 length;
        // A word of at most inlineLength code units: those, then zeros. A longer word: its hash
        // and where it starts in characters.
        char16_t text[inlineLength];
    };
    std::vector<Bucket> buckets = std::vector<Bucket>(1024); // a power of two, at most half in use
    std::vector<char16_t> characters; // the longer distinct words, back to back
    uint seed = uint(qGlobalQHashSeed());
    qint64 distinct = 0; // words in the table
    qint64 total = 0; // words counted, repeats included
};

// The words of text, in order, repeats kept.
QStringList extractWords(QStringView text);

// Adds every word of text to the tally.
void tallyWords(WordTally &tally, QStringView text);

// Reads input (opened in text mode) to its end through one decoding QTextStream, in chunks of
// about chunkSize characters that are cut after their last separator, so no word is split, and
// adds its words to the tally. Returns false if reading a file failed before its end.
bool tallyText(WordTally &tally, QIODevice &input, int chunkSize = 1 << 16);

// True when a has more occurrences than b. Equal counts are not ordered.
bool compareByOccurrences(const WordCount &a, const WordCount &b);

// The tally's records in character-code order of their words (UTF-16 code units). The words
// share the tally's characters, so the records must not outlive it.
std::vector<WordCount> alphabeticalRecords(const WordTally &tally);

// The report lines: "(count) word" ranked by count, "word (count)" in character-code order, and
// "n (u)", the number of words and of distinct words.
void printRanked(QTextStream &out, const std::vector<WordCount> &records);
void printAlphabetical(QTextStream &out, const WordCount &record);
void printCountSummary(QTextStream &out, qint64 n, qint64 u);

// Writes the report the flags select: the count summary if countOnly, else the alphabetical
// listing if sortByWord, else the ranked listing.
void printReport(QTextStream &out, const WordTally &tally, bool sortByWord, bool countOnly);

// Counts the words of input (opened in text mode) and writes the selected report to out. Returns
// false, having written nothing, if a file could not be read to its end.
bool countWords(QIODevice &input, QTextStream &out, bool sortByWord, bool countOnly);
