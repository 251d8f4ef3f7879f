#include "counting/wordcount.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>

// Why the counting reads the way it does: the file is streamed in chunks rather than read whole,
// words are views into the chunk rather than strings of their own, and the tally is a hash table
// that stores each distinct word once. Memory is then bounded by the vocabulary and one chunk,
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

void tallyWords(WordTally &tally, QStringView text)
{
    forEachWord(text, [&tally](QStringView word) {
        ++tally.total;
        const auto found = tally.index.constFind(word);
        if (found != tally.index.constEnd()) {
            ++tally.words[*found].occurrences;
            return;
        }
        tally.words.push_back(WordCount{1, word.toString()});
        // The key views the stored string, whose characters stay put when the vector grows.
        tally.index.insert(QStringView(tally.words.back().word), tally.words.size() - 1);
    });
}

bool tallyText(WordTally &tally, QFile &file, int chunkSize)
{
    QTextStream in(&file);
    QString pending;
    for (;;) {
        const QString chunk = in.read(chunkSize);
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
    return file.error() == QFileDevice::NoError;
}

bool compareByOccurrences(const WordCount &a, const WordCount &b)
{
    return a.occurrences > b.occurrences;
}

std::vector<WordCount> alphabeticalRecords(WordTally tally)
{
    std::vector<WordCount> records = std::move(tally.words);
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

void printReport(QTextStream &out, WordTally tally, bool sortByWord, bool countOnly)
{
    if (countOnly) {
        printCountSummary(out, tally.total, qint64(tally.words.size()));
        return;
    }
    std::vector<WordCount> records = alphabeticalRecords(std::move(tally));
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
    printReport(out, std::move(tally), sortByWord, countOnly);
    return true;
}
