#include "counting/wordcount.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <limits>
#include <new>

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
        const char16_t u = c.unicode();
        if (u == u',' || u == u'\t' || u == u'\v' || u == u'\f' || u == u'\r')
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

void growTable(WordTally &tally)
{
    std::vector<WordTally::Bucket> buckets(tally.buckets.empty() ? 1024 : tally.buckets.size() * 2);
    const std::size_t mask = buckets.size() - 1;
    for (const WordTally::Bucket &bucket : tally.buckets) {
        if (bucket.entry == 0)
            continue;
        std::size_t i = bucket.hash & mask;
        while (buckets[i].entry != 0)
            i = (i + 1) & mask;
        buckets[i] = bucket;
    }
    tally.buckets.swap(buckets);
}

} // namespace

void tallyWord(WordTally &tally, QStringView word)
{
    ++tally.total;
    const quint32 hash = qHash(word, tally.seed);
    const std::size_t mask = tally.buckets.size() - 1;
    std::size_t i = hash & mask;
    for (; !tally.buckets.empty() && tally.buckets[i].entry != 0; i = (i + 1) & mask) {
        if (tally.buckets[i].hash != hash)
            continue;
        WordTally::Entry &entry = tally.entries[tally.buckets[i].entry - 1];
        if (entry.length == word.size()
            && std::equal(word.utf16(), word.utf16() + word.size(), tally.characters.data() + entry.offset)) {
            ++entry.count;
            return;
        }
    }
    // A new word. The bucket index is only 32 bits wide; running out of it is running out of
    // memory, long before it happens.
    if (tally.entries.size() >= std::numeric_limits<quint32>::max())
        throw std::bad_alloc();
    tally.entries.push_back({1, qint64(tally.characters.size()), qint32(word.size())});
    tally.characters.insert(tally.characters.end(), word.utf16(), word.utf16() + word.size());
    if (tally.entries.size() * 2 > tally.buckets.size()) {
        growTable(tally);
        i = hash & (tally.buckets.size() - 1);
        while (tally.buckets[i].entry != 0)
            i = (i + 1) & (tally.buckets.size() - 1);
    }
    tally.buckets[i] = {hash, quint32(tally.entries.size())};
}

void tallyWords(WordTally &tally, QStringView text)
{
    forEachWord(text, [&tally](QStringView word) { tallyWord(tally, word); });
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
        pending.remove(0, cut);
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
    records.reserve(tally.entries.size());
    for (const WordTally::Entry &entry : tally.entries) {
        const auto *characters = reinterpret_cast<const QChar *>(tally.characters.data() + entry.offset);
        records.push_back(WordCount{entry.count, QString::fromRawData(characters, entry.length)});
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
        printCountSummary(out, tally.total, qint64(tally.entries.size()));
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

bool countWords(QFile &file, QTextStream &out, bool sortByWord, bool countOnly)
{
    WordTally tally;
    if (!tallyText(tally, file))
        return false;
    printReport(out, tally, sortByWord, countOnly);
    return true;
}
