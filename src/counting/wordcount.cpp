#include "counting/wordcount.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>

// Why the counting reads the way it does: the file is streamed in chunks rather than read whole,
// words are views into the chunk rather than strings of their own, and the tally is a flat hash
// table that stores each distinct word once. Memory is then bounded by the vocabulary and one chunk,
// not by the file, and only the distinct words are ever sorted. The decoding (QTextStream on the
// text-mode file), the word rules and the report order are those of reading the file whole,
// splitting it at spaces and tallying in an ordered map.

QStringView WordRules::checkedToken(QStringView token)
{
    const QStringView word = token.trimmed();
    for (const QChar c : word) {
        // Inside a token, an ASCII code unit that is not plain is a comma or white space.
        if (c.unicode() < 0x80 && kindOf(c.unicode()) != Plain)
            return QStringView();
    }
    return word;
}

QStringList extractWords(QStringView text)
{
    QStringList words;
    forEachWord(text, [&words](QStringView word) { words.append(word.toString()); });
    return words;
}

namespace {

// Most words are short, so an inline loop beats a call to memcmp.
bool sameCharacters(const char16_t *a, const char16_t *b, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

void growTable(WordTally &tally)
{
    std::vector<WordTally::Bucket> buckets(tally.buckets.size() * 2);
    const std::size_t mask = buckets.size() - 1;
    for (const WordTally::Bucket &bucket : tally.buckets) {
        if (bucket.count == 0)
            continue;
        std::size_t i = bucket.hash & mask;
        while (buckets[i].count != 0)
            i = (i + 1) & mask;
        buckets[i] = bucket;
    }
    tally.buckets.swap(buckets);
}

// Stores a word not seen before in the free bucket i.
Q_NEVER_INLINE void insertWord(WordTally &tally, std::size_t i, QStringView word, quint32 hash)
{
    tally.buckets[i] = {1, qint64(tally.characters.size()), qint32(word.size()), hash};
    tally.characters.insert(tally.characters.end(), word.utf16(), word.utf16() + word.size());
    if (std::size_t(++tally.distinct) * 2 > tally.buckets.size())
        growTable(tally);
}

// Counts word, whose hash is hash. The table always has a free bucket, which ends the probe.
void countWord(WordTally &tally, QStringView word, quint32 hash)
{
    ++tally.total;
    const std::size_t mask = tally.buckets.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        WordTally::Bucket &bucket = tally.buckets[i];
        if (bucket.count == 0) {
            insertWord(tally, i, word, hash);
            return;
        }
        if (bucket.hash == hash && bucket.length == word.size()
            && sameCharacters(word.utf16(), tally.characters.data() + bucket.offset, word.size())) {
            ++bucket.count;
            return;
        }
    }
}

} // namespace

void tallyWords(WordTally &tally, QStringView text)
{
    forEachWord(text, [&tally](QStringView word) { countWord(tally, word, qHash(word, tally.seed)); });
}

bool tallyText(WordTally &tally, QIODevice &input, int chunkSize)
{
    const auto *file = qobject_cast<const QFileDevice *>(&input);
    QTextStream in(&input);
    QString pending;
    for (;;) {
        const QString chunk = in.read(chunkSize);
        // The stream takes a failed read for the end of the file, and the next successful read
        // would clear the error, so it is checked after every chunk.
        if (file && file->error() != QFileDevice::NoError)
            return false;
        if (chunk.isEmpty())
            break;
        const int searchFrom = pending.size();
        pending += chunk;
        // Only the new characters can hold a separator: the carried part had none.
        int cut = pending.size();
        while (cut > searchFrom && WordRules::kindOf(pending.at(cut - 1).unicode()) != WordRules::Separator)
            --cut;
        if (cut == searchFrom)
            continue;
        tallyWords(tally, QStringView(pending).left(cut));
        pending = pending.mid(cut);
    }
    tallyWords(tally, pending);
    return true;
}

bool compareByOccurrences(const WordCount &a, const WordCount &b)
{
    return a.occurrences > b.occurrences;
}

std::vector<WordCount> alphabeticalRecords(const WordTally &tally)
{
    std::vector<WordCount> records;
    records.reserve(std::size_t(tally.distinct));
    for (const WordTally::Bucket &bucket : tally.buckets) {
        if (bucket.count != 0) {
            const auto *characters = reinterpret_cast<const QChar *>(tally.characters.data() + bucket.offset);
            records.push_back(WordCount{bucket.count, QString::fromRawData(characters, bucket.length)});
        }
    }
    std::sort(records.begin(), records.end(),
              [](const WordCount &a, const WordCount &b) { return a.word < b.word; });
    return records;
}

void printRanked(QTextStream &out, const std::vector<WordCount> &records)
{
    for (const WordCount &record : records)
        out << '(' << record.occurrences << ") " << record.word.toUtf8() << '\n';
}

void printAlphabetical(QTextStream &out, const WordCount &record)
{
    out << record.word.toUtf8() << " (" << record.occurrences << ")\n";
}

void printCountSummary(QTextStream &out, qint64 n, qint64 u)
{
    out << n << " (" << u << ")\n";
}

void printReport(QTextStream &out, const WordTally &tally, bool sortByWord, bool countOnly)
{
    if (countOnly) {
        printCountSummary(out, tally.total, tally.distinct);
        return;
    }
    std::vector<WordCount> records = alphabeticalRecords(tally);
    if (sortByWord) {
        for (const WordCount &record : records)
            printAlphabetical(out, record);
        return;
    }
    // The ranking is std::sort by count alone over the records in alphabetical order, with no
    // second key: ties keep their alphabetical order in runs of up to sixteen records and come
    // out in the order the introsort's partitioning leaves them beyond that. Users' scripts see
    // that order, so a stable sort or a tie-breaker would change the output.
    std::sort(records.begin(), records.end(), compareByOccurrences);
    printRanked(out, records);
}

bool countWords(QIODevice &input, QTextStream &out, bool sortByWord, bool countOnly)
{
    WordTally tally;
    if (!tallyText(tally, input))
        return false;
    printReport(out, tally, sortByWord, countOnly);
    return true;
}
