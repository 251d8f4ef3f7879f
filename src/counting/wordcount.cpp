#include "counting/wordcount.h"

#include "counting/wordrules.h"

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

// A short word, of at most WordTally::inlineLength code units, as machine words: its code units
// as they lie in memory, zero after its end. Two short words are equal when their lengths and
// their keys are, so a short word is hashed and compared in a few instructions.
struct ShortKey {
    quint64 first; // code units 0 to 3
    quint64 second; // 4 to 7
    quint32 third; // 8 and 9
};
static_assert(WordTally::inlineLength == 10, "ShortKey holds ten code units");
static_assert(sizeof(WordTally::Bucket) == 32, "two buckets to a cache line");

// The first bytes bytes, in memory order, of a word of Bits bits.
template <typename Bits>
constexpr Bits bytesMask(int bytes)
{
    if (bytes == 0)
        return 0;
    if (bytes == int(sizeof(Bits)))
        return Bits(~Bits(0));
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return Bits((Bits(1) << (8 * bytes)) - 1);
#else
    return Bits(~Bits(0) << (8 * (int(sizeof(Bits)) - bytes)));
#endif
}

// For each length, the bytes of a ShortKey that its code units take up.
struct ShortMasks {
    ShortKey masks[WordTally::inlineLength + 1];
    constexpr ShortMasks() : masks{}
    {
        for (int length = 0; length <= WordTally::inlineLength; ++length) {
            const int bytes = 2 * length;
            masks[length] = {bytesMask<quint64>(qBound(0, bytes, 8)), bytesMask<quint64>(qBound(0, bytes - 8, 8)),
                             bytesMask<quint32>(qBound(0, bytes - 16, 4))};
        }
    }
};
constexpr ShortMasks shortMasks;

ShortKey keyAt(const char16_t *p)
{
    ShortKey key;
    std::memcpy(&key.first, p, 8);
    std::memcpy(&key.second, p + 4, 8);
    std::memcpy(&key.third, p + 8, 4);
    return key;
}

// The key of the short word of length code units at p. The code units after it, up to
// WordTally::inlineLength in all, must be readable.
ShortKey shortKey(const char16_t *p, qsizetype length)
{
    ShortKey key = keyAt(p);
    key.first &= shortMasks.masks[length].first;
    key.second &= shortMasks.masks[length].second;
    key.third &= shortMasks.masks[length].third;
    return key;
}

bool operator==(const ShortKey &a, const ShortKey &b)
{
    return a.first == b.first && a.second == b.second && a.third == b.third;
}

// Multiply and fold, seeded per run like qHash: short words are hashed inline rather than by a
// call that handles any length.
quint32 shortHash(const ShortKey &key, quint64 seed)
{
    quint64 h = (key.first ^ seed) * 0x9e3779b97f4a7c15u;
    h = ((h << 31) | (h >> 33)) ^ key.second;
    h *= 0xd6e8feb86659fd93u;
    h = ((h << 31) | (h >> 33)) ^ key.third;
    h *= 0x9e3779b97f4a7c15u;
    return quint32(h ^ (h >> 32));
}

bool isShort(qsizetype length)
{
    return length <= WordTally::inlineLength;
}

quint32 hashOf(const WordTally &tally, const char16_t *p, qsizetype length)
{
    if (isShort(length))
        return shortHash(shortKey(p, length), tally.seed);
    return qHash(QStringView(p, length), uint(tally.seed));
}

// A long word's bucket holds, in place of its code units, its hash and where it starts in the
// character store.
struct LongWord {
    quint32 hash;
    qint64 offset;
};

LongWord longWord(const WordTally::Bucket &bucket)
{
    LongWord word;
    std::memcpy(&word.hash, bucket.text, 4);
    std::memcpy(&word.offset, bucket.text + 2, 8);
    return word;
}

void setLongWord(WordTally::Bucket &bucket, LongWord word)
{
    std::memcpy(bucket.text, &word.hash, 4);
    std::memcpy(bucket.text + 2, &word.offset, 8);
}

quint32 storedHash(const WordTally &tally, const WordTally::Bucket &bucket)
{
    if (isShort(bucket.length))
        return shortHash(keyAt(bucket.text), tally.seed);
    return longWord(bucket).hash;
}

const char16_t *wordCharacters(const WordTally &tally, const WordTally::Bucket &bucket)
{
    if (isShort(bucket.length))
        return bucket.text;
    return tally.characters.data() + longWord(bucket).offset;
}

void growTable(WordTally &tally)
{
    std::vector<WordTally::Bucket> buckets(tally.buckets.size() * 2);
    const std::size_t mask = buckets.size() - 1;
    for (const WordTally::Bucket &bucket : tally.buckets) {
        if (bucket.count == 0)
            continue;
        std::size_t i = storedHash(tally, bucket) & mask;
        while (buckets[i].count != 0)
            i = (i + 1) & mask;
        buckets[i] = bucket;
    }
    tally.buckets.swap(buckets);
}

// Stores a word not seen before in the free bucket i.
Q_NEVER_INLINE void insertWord(WordTally &tally, std::size_t i, const char16_t *p, qsizetype length,
                               quint32 hash)
{
    WordTally::Bucket &bucket = tally.buckets[i];
    bucket.count = 1;
    bucket.length = qint32(length);
    if (isShort(length)) {
        std::fill(std::copy(p, p + length, bucket.text), bucket.text + WordTally::inlineLength, u'\0');
    } else {
        setLongWord(bucket, {hash, qint64(tally.characters.size())});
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
    if (isShort(length)) {
        // The key is made again rather than carried from hashing: the code units are still in
        // the first-level cache, and a batch of keys was measured to be slower.
        const ShortKey key = shortKey(p, length);
        for (;; i = (i + 1) & mask) {
            WordTally::Bucket &bucket = tally.buckets[i];
            if (bucket.count == 0)
                break;
            if (bucket.length == length && keyAt(bucket.text) == key) {
                ++bucket.count;
                return;
            }
        }
    } else {
        for (;; i = (i + 1) & mask) {
            WordTally::Bucket &bucket = tally.buckets[i];
            if (bucket.count == 0)
                break;
            if (bucket.length == length) {
                const LongWord stored = longWord(bucket);
                if (stored.hash == hash
                    && std::memcmp(p, tally.characters.data() + stored.offset, std::size_t(length) * 2) == 0) {
                    ++bucket.count;
                    return;
                }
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
