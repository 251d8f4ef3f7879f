#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <vector>

class QFile;
class QTextStream;

// A distinct word and the number of times it occurs.
struct WordCount {
    qint64 occurrences;
    QString word;
};

// The distinct words of a text with their counts. Each word is stored once, when it is first
// seen; the hash table is keyed by views into those stored strings.
struct WordTally {
    std::vector<WordCount> words; // in the order first seen
    QHash<QStringView, std::size_t> index; // word -> its position in words
    qint64 total = 0; // words counted, repeats included
};

namespace WordRules {
enum Kind : unsigned char { Plain, Separator, Special };

// What a UTF-16 code unit means to the word rules. Space and line feed cut the text into tokens;
// Special marks code units that may need trimming or reject the token (the comma, the other
// ASCII white space, anything beyond ASCII); everything else is plain.
constexpr Kind kindOf(char16_t c)
{
    if (c == u' ' || c == u'\n')
        return Separator;
    if (c >= 0x80 || c == u',' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r')
        return Special;
    return Plain;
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
        bool plain = true;
        for (; p != end; ++p) {
            const WordRules::Kind kind = WordRules::kindOf(*p);
            if (kind == WordRules::Separator)
                break;
            plain &= kind == WordRules::Plain;
        }
        const QStringView token(start, p - start);
        if (plain) {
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

// Reads file (opened in text mode) to its end through one decoding QTextStream, in chunks of
// about chunkSize characters that are cut after their last separator, so no word is split, and
// adds its words to the tally. Returns false if reading failed before the end of the file.
bool tallyText(WordTally &tally, QFile &file, int chunkSize = 1 << 16);

// True when a has more occurrences than b. Equal counts are not ordered.
bool compareByOccurrences(const WordCount &a, const WordCount &b);

// The tally's records in character-code order of their words (UTF-16 code units).
std::vector<WordCount> alphabeticalRecords(WordTally tally);

// The report lines: "(count) word" ranked by count, "word (count)" in character-code order, and
// "n (u)", the number of words and of distinct words.
void printRanked(QTextStream &out, const std::vector<WordCount> &records);
void printAlphabetical(QTextStream &out, const WordCount &record);
void printCountSummary(QTextStream &out, qint64 n, qint64 u);

// Writes the report the flags select: the count summary if countOnly, else the alphabetical
// listing if sortByWord, else the ranked listing.
void printReport(QTextStream &out, WordTally tally, bool sortByWord, bool countOnly);

// Counts the words of file and writes the selected report to out. Returns false, having written
// nothing, if the file could not be read to its end.
bool countWords(QFile &file, QTextStream &out, bool sortByWord, bool countOnly);
