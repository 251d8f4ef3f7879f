#include "counting/wordcount.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstring>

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

// A word of at most WordTally::inlineLength code units as two machine words: its code units as
// they lie in memory, zero beyond its end. Equal keys of equal lengths are equal words, so such a
// word is hashed and compared in a few instructions.
struct ShortKey {
    quint64 first;
    quint64 second;
};

// For each length, the mask of the bytes its code units take up in a ShortKey.
struct ShortMasks {
    ShortKey masks[WordTally::inlineLength + 1];
    constexpr ShortMasks() : masks{}
    {
        for (int length = 0; length <= WordTally::inlineLength; ++length) {
            const int firstBits = qMin(length, 4) * 16;
            const int secondBits = qMax(length - 4, 0) * 16;
            masks[length] = {bytesMask(firstBits), bytesMask(secondBits)};
        }
    }
    // The first bits bits in memory order of a machine word.
    static constexpr quint64 bytesMask(int bits)
    {
        if (bits == 0)
            return 0;
        if (bits == 64)
            return ~quint64(0);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        return (quint64(1) << bits) - 1;
#else
        return ~quint64(0) << (64 - bits);
#endif
    }
};
constexpr ShortMasks shortMasks;

// The key of the word of length code units at p, which must be followed by enough readable code
// units to make WordTally::inlineLength in all.
ShortKey shortKey(const char16_t *p, qsizetype length)
{
    ShortKey key;
    std::memcpy(&key, p, sizeof key);
    key.first &= shortMasks.masks[length].first;
    key.second &= shortMasks.masks[length].second;
    return key;
}

ShortKey storedKey(const WordTally::Bucket &bucket)
{
    ShortKey key;
    std::memcpy(&key, bucket.text, sizeof key);
    return key;
}

// Two rounds of multiply and fold, seeded per run like qHash: short words are hashed inline
// rather than by a call that handles any length.
quint32 shortHash(ShortKey key, quint64 seed)
{
    quint64 h = (key.first ^ seed) * 0x9e3779b97f4a7c15u;
    h = ((h << 31) | (h >> 33)) ^ key.second;
    h *= 0xd6e8feb86659fd93u;
    return quint32(h ^ (h >> 32));
}

quint32 hashOf(const WordTally &tally, const char16_t *p, qsizetype length)
{
    if (length <= WordTally::inlineLength)
        return shortHash(shortKey(p, length), tally.seed);
    return qHash(QStringView(p, length), uint(tally.seed));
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

const char16_t *wordCharacters(const WordTally &tally, const WordTally::Bucket &bucket)
{
    return bucket.length <= WordTally::inlineLength ? bucket.text : tally.characters.data() + bucket.offset;
}

// Stores a word not seen before in the free bucket i.
Q_NEVER_INLINE void insertWord(WordTally &tally, std::size_t i, const char16_t *p, qsizetype length,
                               quint32 hash)
{
    WordTally::Bucket &bucket = tally.buckets[i];
    bucket.count = 1;
    bucket.hash = hash;
    bucket.length = qint32(length);
    if (length <= WordTally::inlineLength) {
        std::fill(std::copy(p, p + length, bucket.text), bucket.text + WordTally::inlineLength, u'\0');
    } else {
        bucket.offset = qint64(tally.characters.size());
        tally.characters.insert(tally.characters.end(), p, p + length);
    }
    if (std::size_t(++tally.distinct) * 2 > tally.buckets.size())
        growTable(tally);
}

// Counts the word of length code units at p, whose hash is hash. Like shortKey, a short word
// must be followed by readable code units. The table always has a free bucket, which ends the
// probe.
void countWord(WordTally &tally, const char16_t *p, qsizetype length, quint32 hash)
{
    ++tally.total;
    const std::size_t mask = tally.buckets.size() - 1;
    std::size_t i = hash & mask;
    if (length <= WordTally::inlineLength) {
        const ShortKey key = shortKey(p, length);
        for (;; i = (i + 1) & mask) {
            WordTally::Bucket &bucket = tally.buckets[i];
            if (bucket.count == 0)
                break;
            if (bucket.hash == hash && bucket.length == length) {
                const ShortKey stored = storedKey(bucket);
                if (stored.first == key.first && stored.second == key.second) {
                    ++bucket.count;
                    return;
                }
            }
        }
    } else {
        for (;; i = (i + 1) & mask) {
            WordTally::Bucket &bucket = tally.buckets[i];
            if (bucket.count == 0)
                break;
            if (bucket.hash == hash && bucket.length == length
                && sameCharacters(p, tally.characters.data() + bucket.offset, length)) {
                ++bucket.count;
                return;
            }
        }
    }
    insertWord(tally, i, p, length, hash);
}

void prefetch(const void *address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    Q_UNUSED(address);
#endif
}

// How many code units a text handed to tallyPadded must have readable after its end.
constexpr qsizetype padding = WordTally::inlineLength;

// Adds every word of text to the tally; padding code units after the end of text are readable.
void tallyPadded(WordTally &tally, QStringView text)
{
    // Counting a word mostly waits for its bucket to arrive from memory. Words are therefore
    // hashed a batch at a time, their buckets fetched as they are hashed, and only then counted,
    // so that the waits overlap. (A fetch made stale by the table growing is merely wasted.)
    constexpr int batchSize = 32;
    struct Hashed {
        const char16_t *p;
        qsizetype length;
        quint32 hash;
    };
    Hashed batch[batchSize];
    int batched = 0;
    const auto countBatch = [&] {
        for (int i = 0; i < batched; ++i)
            countWord(tally, batch[i].p, batch[i].length, batch[i].hash);
        batched = 0;
    };
    forEachWord(text, [&](QStringView word) {
        const quint32 hash = hashOf(tally, word.utf16(), word.size());
        prefetch(&tally.buckets[hash & (tally.buckets.size() - 1)]);
        batch[batched++] = {word.utf16(), word.size(), hash};
        if (batched == batchSize)
            countBatch();
    });
    countBatch();
}

} // namespace

void tallyWords(WordTally &tally, QStringView text)
{
    std::vector<char16_t> padded(text.utf16(), text.utf16() + text.size());
    padded.resize(padded.size() + padding);
    tallyPadded(tally, QStringView(padded.data(), text.size()));
}

bool tallyText(WordTally &tally, QIODevice &input, int chunkSize)
{
    const auto *file = qobject_cast<const QFileDevice *>(&input);
    QTextStream in(&input);
    // The text not yet counted: the end of the last chunk, after its last separator, then the
    // next chunk, then padding.
    std::vector<char16_t> text(padding);
    qsizetype pending = 0;
    for (;;) {
        const QString chunk = in.read(chunkSize);
        // The stream takes a failed read for the end of the file, and the next successful read
        // would clear the error, so it is checked after every chunk.
        if (file && file->error() != QFileDevice::NoError)
            return false;
        if (chunk.isEmpty())
            break;
        const qsizetype searchFrom = pending;
        text.resize(std::size_t(pending + chunk.size() + padding));
        std::copy(chunk.utf16(), chunk.utf16() + chunk.size(), text.begin() + pending);
        pending += chunk.size();
        // Only the new characters can hold a separator: the carried part had none.
        qsizetype cut = pending;
        while (cut > searchFrom && WordRules::kindOf(text[std::size_t(cut - 1)]) != WordRules::Separator)
            --cut;
        if (cut == searchFrom)
            continue;
        tallyPadded(tally, QStringView(text.data(), cut));
        std::copy(text.begin() + cut, text.begin() + pending, text.begin());
        pending -= cut;
    }
    tallyPadded(tally, QStringView(text.data(), pending));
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
            const auto *characters = reinterpret_cast<const QChar *>(wordCharacters(tally, bucket));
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
