#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <vector>

class QIODevice;
class QFile;
class QTextStream;

// A distinct word and the number of times it occurs.
struct WordCount {
    qint64 occurrences;
    QString word;
};

// The distinct words of a text with their counts. Each distinct word is stored once, when it is
// first seen, in one character store, and gets an entry with its count; an open-addressing hash
// table of small flat buckets finds the entry. Counting a word that was seen before allocates
// nothing and touches one bucket, one entry and the word's characters; since frequent words are
// seen early, their entries and characters sit together at the front. (QHash and
// std::unordered_map allocate a node per word and chase a pointer per lookup, which was most of
// the run time on large texts.)
struct WordTally {
    struct Entry {
        qint64 count;
        qint64 offset; // where the word starts in characters
        qint32 length;
    };
    struct Bucket {
        quint32 hash;
        quint32 entry; // 1 + the entry's index; 0: the bucket is free
    };
    std::vector<Entry> entries; // the distinct words, in the order first seen
    std::vector<Bucket> buckets; // a power of two in number, at most half in use
    std::vector<char16_t> characters; // the distinct words, back to back
    uint seed = qGlobalQHashSeed();
    qint64 total = 0; // words counted, repeats included
};

// Counts one occurrence of word.
void tallyWord(WordTally &tally, QStringView word);

namespace WordRules {
enum Kind : unsigned char { Plain = 0, Separator = 1, Special = 2 };

// What an ASCII code unit means to the word rules. Space and line feed cut the text into tokens;
// Special marks the comma and the other ASCII white space, which reject a token unless trimming
// removes them; everything else is plain.
constexpr Kind asciiKind(char16_t c)
{
    if (c == u' ' || c == u'\n')
        return Separator;
    if (c == u',' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r')
        return Special;
    return Plain;
}

struct AsciiKinds {
    Kind kind[128];
    constexpr AsciiKinds() : kind()
    {
        for (char16_t c = 0; c < 128; ++c)
            kind[c] = asciiKind(c);
    }
};
inline constexpr AsciiKinds asciiKinds;

// What a UTF-16 code unit means to the word rules; anything beyond ASCII is Special, since it
// may be white space that trimming removes.
constexpr Kind kindOf(char16_t c)
{
    return c < 128 ? asciiKinds.kind[c] : Special;
}

// The token with white space (QChar::isSpace) trimmed from both ends, or an empty view if the
// trimmed token holds a comma or ASCII white space.
QStringView checkedToken(QStringView token);
} // namespace WordRules

// Calls visit(word) for every word of text, in order. A word is what remains of a piece of the
// text between spaces or line feeds once white space (as QChar::isSpace defines it) is trimmed
// from both ends: it must be non-empty and must hold no comma and no tab, vertical tab, form feed
// or carriage return. Other punctuation and letter case are part of the word.
template <typename Visit>
void forEachWord(QStringView text, Visit &&visit)
{
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p != end) {
        if (WordRules::kindOf(*p) == WordRules::Separator) {
            ++p;
            continue;
        }
        const char16_t *const start = p;
        unsigned kinds = 0;
        for (; p != end; ++p) {
            const WordRules::Kind kind = WordRules::kindOf(*p);
            if (kind == WordRules::Separator)
                break;
            kinds |= kind;
        }
        const QStringView token(start, p - start);
        if (kinds == WordRules::Plain) {
            visit(token);
        } else {
            const QStringView word = WordRules::checkedToken(token);
            if (!word.isEmpty())
                visit(word);
        }
    }
}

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

// Counts the words of file and writes the selected report to out. Returns false, having written
// nothing, if the file could not be read to its end.
bool countWords(QFile &file, QTextStream &out, bool sortByWord, bool countOnly);
