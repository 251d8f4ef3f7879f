// How far words lie from their home entries in a tally's table, over many keys: structured word
// sets (counters, ids, a shared prefix) against random words of the same shapes. A hash that
// keeps the structure of its input piles such words up into long runs under some keys, which
// pairwise collision chances do not show. Run by bench/bench.py --clustering.
//
//     hashclustering [KEYS] [WORDS]     (default 100 keys, 1,000,000 words a set)

#include "counting/base/workerpool.h"
#include "counting/tally/tally.h"
#include "counting/tally/wordtable.h"

#include <QRandomGenerator>
#include <QString>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

namespace {

// word(i) for i in [0, count), as UTF-8, each padded for hashing.
std::vector<std::string> wordSet(int count, const std::function<QString(int)> &word)
{
    std::vector<std::string> words;
    words.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QByteArray text = word(i).toUtf8();
        words.emplace_back(text.constData(), std::size_t(text.size()));
        words.back().append(std::size_t(wordPadding), '\0');
    }
    return words;
}

// The mean displacement of the words in a table of the size a tally gives them, under keys.
double meanDisplacement(const std::vector<std::string> &words, const WordKeys &keys)
{
    WordTable table;
    for (const std::string &word : words) {
        WordEntry entry;
        entry.tag = pendingWord(keys, word.data(), qsizetype(word.size()) - wordPadding).tag;
        entry.length = 1;
        table.insertAt(table.search(entry.tag, [](const WordEntry &) { return false; }), entry);
    }
    double total = 0;
    for (int block = 0; block < table.blockCount(); ++block) {
        const WordEntry *const entries = table.entries(block);
        const auto size = std::ptrdiff_t(table.size(block));
        for (std::ptrdiff_t i = 0; i < size; ++i) {
            if (!entries[i].isFree()) {
                const std::ptrdiff_t home = table.home(entries[i].tag) - entries;
                total += double(i >= home ? i - home : i + size - home);
            }
        }
    }
    return total / double(words.size());
}

QString randomLetters(QRandomGenerator &random, int length, const QString &alphabet)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += alphabet.at(random.bounded(alphabet.size()));
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    const int keyCount = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100;
    const int count = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000000;
    QRandomGenerator random(20261221);
    struct Set {
        const char *name;
        std::vector<std::string> words;
    };
    std::vector<Set> sets;
    sets.push_back({"user000000... (counter)",
                    wordSet(count, [](int i) { return QStringLiteral("user%1").arg(i, 6, 10, QLatin1Char('0')); })});
    sets.push_back({"user + 6 random letters", wordSet(count, [&](int) {
                        return QStringLiteral("user")
                                + randomLetters(random, 6, QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
                    })});
    sets.push_back({"aaaaaaaa + two CJK letters", wordSet(count, [](int i) {
                        return QStringLiteral("aaaaaaaa") + QChar(char16_t(0x4e00 + i % 1000))
                                + QChar(char16_t(0x4e00 + i / 1000 % 1000));
                    })});
    sets.push_back({"random letters, same lengths", wordSet(count, [&](int) {
                        return randomLetters(random, 10, QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
                    })});
    sets.push_back({"https://example.org/item000000 (counter)", wordSet(count, [](int i) {
                        return QStringLiteral("https://example.org/item%1").arg(i, 6, 10, QLatin1Char('0'));
                    })});
    sets.push_back({"https://example.org/item + 6 letters", wordSet(count, [&](int) {
                        return QStringLiteral("https://example.org/item")
                                + randomLetters(random, 6, QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
                    })});
    sets.push_back({"ids of 13 letters, counter in the middle",
                    wordSet(count, [](int i) { return QStringLiteral("id%1xyzab").arg(i, 6, 10, QLatin1Char('0')); })});
    std::vector<WordKeys> keys;
    for (int i = 0; i < keyCount; ++i)
        keys.push_back(WordKeys::random());

    QTextStream out(stdout);
    out << "mean displacement over " << keyCount << " keys, " << count << " words a set\n";
    out << QStringLiteral("%1 %2 %3 %4\n")
                    .arg(QStringLiteral("set"), -42)
                    .arg(QStringLiteral("median"), 8)
                    .arg(QStringLiteral("mean"), 8)
                    .arg(QStringLiteral("worst"), 8);
    for (const Set &set : sets) {
        std::vector<double> displacements(keys.size());
        runOnThreads(int(keys.size()),
                     [&](int k) { displacements[std::size_t(k)] = meanDisplacement(set.words, keys[std::size_t(k)]); });
        std::sort(displacements.begin(), displacements.end());
        double sum = 0;
        for (const double d : displacements)
            sum += d;
        out << QStringLiteral("%1 %2 %3 %4\n")
                        .arg(QLatin1String(set.name), -42)
                        .arg(displacements[displacements.size() / 2], 8, 'f', 3)
                        .arg(sum / double(displacements.size()), 8, 'f', 3)
                        .arg(displacements.back(), 8, 'f', 3);
    }
    return 0;
}
