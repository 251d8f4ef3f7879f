// The word rules, the tally and the report formats, tested on texts in memory.

#include "counting/base/workerpool.h"
#include "counting/report/reports.h"
#include "counting/scan/reading.h"
#include "counting/scan/textcounter.h"
#include "counting/tally/sharedtally.h"
#include "counting/tally/tally.h"
#include "counting/wordcount.h"
#include "platform/system.h"
#include "wordmodel.h"

#include <QBuffer>
#include <QTemporaryFile>
#include <QTextStream>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#if defined(Q_OS_LINUX)
#include <sched.h>
#endif

namespace {

// The report that the flags select for text, as the program would print it.
QByteArray reportOf(const QString &text, bool sortByWord = false, bool countOnly = false)
{
    WordTally tally;
    tallyWords(tally, text);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    printReport(out, SealedTally(std::move(tally)), sortByWord, countOnly);
    return out.data();
}

// A string literal that holds NULs, whole.
template <std::size_t N>
QString withNuls(const char16_t (&text)[N])
{
    return QString::fromUtf16(text, int(N - 1));
}

template <std::size_t N>
QByteArray withNuls(const char (&bytes)[N])
{
    return QByteArray(bytes, int(N - 1));
}

// The alphabetical listing of words with these counts.
QByteArray listingOf(const QMap<QString, int> &counts)
{
    QByteArray listing;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        listing += it.key().toUtf8() + " (" + QByteArray::number(it.value()) + ")\n";
    return listing;
}

QByteArray alphabeticalListing(const SealedTally &tally, int threads = 1)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    printReport(out, tally, true, false, threads);
    return out.data();
}

QByteArray alphabeticalListing(WordTally &tally, int threads = 1)
{
    return alphabeticalListing(SealedTally(std::move(tally)), threads);
}

// Counts words into the tally, each of them given the same tag, so that every lookup meets the
// entries of other words first.
void tallyWithOneTag(WordTally &tally, const QString &text)
{
    TextCounter counter(
            tally,
            [&tally](PendingWord *words, int count, qint64 occurrences) {
                for (int i = 0; i < count; ++i)
                    words[i].tag = 0x5a5a5a5a;
                tally.countBatch(words, count, occurrences);
            },
            false);
    counter.addText(text.constData(), text.size());
    counter.endText();
}

// The alphabetical listing of bytes read as a file through a buffer, in chunks of chunkSize.
QByteArray streamedListing(QByteArray bytes, int chunkSize)
{
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);
    WordTally tally;
    if (!tallyText(tally, input, chunkSize))
        return "read error";
    return alphabeticalListing(tally);
}

} // namespace

class TestWords : public QObject {
    Q_OBJECT

private slots:
    void extractWords_data();
    void extractWords();
    void rankedTies();
    void reports_data();
    void reports();
    void storedWords_data();
    void storedWords();
    void tableGrowth_data();
    void tableGrowth();
    void mergedTallies_data();
    void mergedTallies();
    void sharedTally_data();
    void sharedTally();
    void threadSteps_data();
    void threadSteps();
    void settledThreads_data();
    void settledThreads();
    void chunkedReading();
    void edgesOfTheFile_data();
    void edgesOfTheFile();
    void rejectedRuns_data();
    void rejectedRuns();
    void watchedPieces_data();
    void watchedPieces();
    void asciiWhiteSpace_data();
    void asciiWhiteSpace();
    void latinLetters_data();
    void latinLetters();
    void tinyTokens_data();
    void tinyTokens();
};

void TestWords::extractWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");

    const QStringList none;
    QTest::newRow("empty") << QString() << none;
    QTest::newRow("blank") << QStringLiteral("  \n \n   ") << none;
    QTest::newRow("two spaces") << QStringLiteral("a  b") << QStringList{"a", "b"};
    QTest::newRow("leading and trailing") << QStringLiteral("   a b   ") << QStringList{"a", "b"};
    QTest::newRow("comma attached") << QStringLiteral("red, green") << QStringList{"green"};
    QTest::newRow("lone comma") << QStringLiteral("a , b") << QStringList{"a", "b"};
    QTest::newRow("comma inside") << QStringLiteral("a,b c") << QStringList{"c"};
    QTest::newRow("tab joins") << QStringLiteral("one\ttwo") << none;
    QTest::newRow("vertical tab and form feed join") << QStringLiteral("a\vb c\fd e") << QStringList{"e"};
    QTest::newRow("line feed separates") << QStringLiteral("end\nstart") << QStringList{"end", "start"};
    QTest::newRow("case and punctuation") << QStringLiteral("Word word word. (x) \"q\" it's a-b")
                                          << QStringList{"Word", "word", "word.", "(x)", "\"q\"", "it's", "a-b"};
    QTest::newRow("cr trimmed at the end") << QStringLiteral("a\r b") << QStringList{"a", "b"};
    QTest::newRow("cr inside rejects") << QStringLiteral("a\rb c") << QStringList{"c"};
    QTest::newRow("tab trimmed at both ends") << QStringLiteral("\ta\t b") << QStringList{"a", "b"};
    QTest::newRow("no-break space stays inside") << QStringLiteral("a\u00a0b") << QStringList{"a\u00a0b"};
    QTest::newRow("no-break space trimmed") << QStringLiteral("\u00a0a\u00a0 \u00a0") << QStringList{"a"};
    QTest::newRow("unicode spaces trimmed") << QStringLiteral("\u2003x\u3000 \u0085y\u2029") << QStringList{"x", "y"};
    QTest::newRow("line separator inside stays") << QStringLiteral("x\u2028y") << QStringList{"x\u2028y"};
    QTest::newRow("letters beyond ASCII") << QStringLiteral("über Straße 😀") << QStringList{"über", "Straße", "😀"};
    QTest::newRow("nul is a letter") << QString::fromUtf16(u"a\0b c", 5)
                                     << QStringList{QString::fromUtf16(u"a\0b", 3), "c"};
    // A lone surrogate is a character like any other; the comma still rejects its token.
    QTest::newRow("lone surrogate with comma")
            << QString::fromUtf16(u"\xd800, \xdc00x y", 7) << QStringList{QString::fromUtf16(u"\xdc00x", 2), "y"};
}

void TestWords::extractWords()
{
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    QCOMPARE(::extractWords(text), words);
}

// Ties among more than sixteen records come out in the order std::sort leaves them, which users
// see; this is the order for this set of records.
void TestWords::rankedTies()
{
    QStringList words;
    for (int i = 0; i < 20; ++i)
        words << QStringLiteral("w%1").arg(i, 2, 10, QLatin1Char('0'));
    QString text;
    for (const QString &word : words)
        text += word + QLatin1Char(' ') + word + QLatin1Char(' ');
    for (int i = 0; i < 4; ++i)
        text += QStringLiteral("t%1 t%1 t%1 ").arg(i);
    text += QStringLiteral("s0 s1 s2");

    QByteArray expected = "(3) t0\n(3) t1\n(3) t2\n(3) t3\n";
    for (const char *w : {"w06", "w19", "w18", "w17", "w16", "w15", "w14", "w13", "w12", "w11",
                          "w10", "w09", "w08", "w07", "w05", "w04", "w03", "w02", "w01", "w00"})
        expected += QByteArray("(2) ") + w + '\n';
    expected += "(1) s0\n(1) s2\n(1) s1\n";
    QCOMPARE(reportOf(text), expected);
    QCOMPARE(reportOf(text, true, true), QByteArray("55 (27)\n"));
}

void TestWords::reports_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sortByWord");
    QTest::addColumn<bool>("countOnly");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("ranked") << QStringLiteral("b a b") << false << false << QByteArray("(2) b\n(1) a\n");
    QTest::newRow("alphabetical") << QStringLiteral("b a b") << true << false << QByteArray("a (1)\nb (2)\n");
    QTest::newRow("summary") << QStringLiteral("b a b") << false << true << QByteArray("3 (2)\n");
    QTest::newRow("summary wins") << QStringLiteral("b a b") << true << true << QByteArray("3 (2)\n");
    QTest::newRow("empty ranked") << QString() << false << false << QByteArray();
    QTest::newRow("empty alphabetical") << QStringLiteral(" \n ") << true << false << QByteArray();
    QTest::newRow("empty summary") << QStringLiteral(" \n ") << false << true << QByteArray("0 (0)\n");
    QTest::newRow("ten singles in order")
            << QStringLiteral("j i h g f e d c b a") << false << false
            << QByteArray("(1) a\n(1) b\n(1) c\n(1) d\n(1) e\n(1) f\n(1) g\n(1) h\n(1) i\n(1) j\n");
    QTest::newRow("case counts apart") << QStringLiteral("word Word word") << false << false
                                       << QByteArray("(2) word\n(1) Word\n");
    // Character-code order: digits, capitals, small letters, then beyond ASCII; a character
    // outside the Basic Multilingual Plane sorts by its surrogates, before U+E000..U+FFFF.
    QTest::newRow("code unit order")
            << QStringLiteral("\uff21 😀 é apple Zebra 9 \ue000") << true << false
            << QByteArray("9 (1)\nZebra (1)\napple (1)\n\xc3\xa9 (1)\n\xf0\x9f\x98\x80 (1)\n\xee\x80\x80 (1)\n"
                          "\xef\xbc\xa1 (1)\n");
    QTest::newRow("utf-8 output") << QStringLiteral("Straße Straße") << false << false
                                  << QByteArray("(2) Stra\xc3\x9f"
                                                "e\n");
    // U+FEFF leading a word is part of it and printed as its three bytes.
    QTest::newRow("byte-order mark leading a word") << QStringLiteral("a \ufeffb b") << true << false
                                                    << QByteArray("a (1)\nb (1)\n\xef\xbb\xbf"
                                                                  "b (1)\n");
    QTest::newRow("byte-order mark alone")
            << QStringLiteral("\ufeff \ufeff") << false << false << QByteArray("(2) \xef\xbb\xbf\n");
    // A long word is converted to UTF-8 in pieces of 16,384 code units: a surrogate pair across
    // the end of a piece stays one character, and a mark opening a piece stays in it.
    QTest::newRow("surrogate pair across a piece of a long word") << QString(16383, QLatin1Char('x'))
                    + QStringLiteral("😀") << true << false << QByteArray(16383, 'x') + "\xf0\x9f\x98\x80 (1)\n";
    QTest::newRow("byte-order mark opening a piece of a long word")
            << QString(16384, QLatin1Char('x')) + QStringLiteral("\ufeff\u00e9") << false << false
            << "(1) " + QByteArray(16384, 'x') + "\xef\xbb\xbf\xc3\xa9\n";
}

void TestWords::reports()
{
    QFETCH(QString, text);
    QFETCH(bool, sortByWord);
    QFETCH(bool, countOnly);
    QFETCH(QByteArray, output);
    QCOMPARE(reportOf(text, sortByWord, countOnly), output);
}

// Words are kept in two forms, short ones inside their entries and longer ones apart; words that
// differ only near the limit between the two, or only by trailing NULs, are counted apart.
void TestWords::storedWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("around the length limit")
            << QStringLiteral("abcdefghijk abcdefghi abcdefghij abcdefghijk abcdefghij abcdefghijkl")
            << QByteArray("abcdefghi (1)\nabcdefghij (2)\nabcdefghijk (2)\nabcdefghijkl (1)\n");
    QTest::newRow("trailing nuls") << withNuls(u"ab ab\u0000 ab\u0000\u0000 ab\u0000 ab")
                                   << withNuls("ab (2)\nab\0 (2)\nab\0\0 (1)\n");
    QTest::newRow("nuls past the limit") << withNuls(u"abcdefghij\u0000 abcdefghij abcdefghij\u0000")
                                         << withNuls("abcdefghij (1)\nabcdefghij\0 (2)\n");
    QTest::newRow("around the key's sixteen bytes")
            << QStringLiteral(
                       "abcdefghijklmnop abcdefghijklmno abcdefghijklmnopq abcdefghijklmnop abcdefghijklmnopqrstuvwx")
            << QByteArray("abcdefghijklmno (1)\nabcdefghijklmnop (2)\nabcdefghijklmnopq (1)\n"
                          "abcdefghijklmnopqrstuvwx (1)\n");
    QTest::newRow("nuls at the key's end")
            << withNuls(u"abcdefghijklmno\u0000 abcdefghijklmno abcdefghijklmno\u0000\u0000")
            << withNuls("abcdefghijklmno (1)\nabcdefghijklmno\0 (1)\n"
                        "abcdefghijklmno\0\0 (1)\n");
    QTest::newRow("longer words alike in their first sixteen bytes")
            << QStringLiteral("abcdefghijklmnop-one abcdefghijklmnop-two abcdefghijklmnop-one")
            << QByteArray("abcdefghijklmnop-one (2)\nabcdefghijklmnop-two (1)\n");
    QTest::newRow("beyond ascii") << QStringLiteral(
            "\u00e9t\u00e9 \u00e9t\u00e9s \u00e9t\u00e9 \u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3092\u66f8\u304f\u3053\u3068")
                                  << QByteArray(
                                             "\xc3\xa9t\xc3\xa9 (2)\n\xc3\xa9t\xc3\xa9s (1)\n"
                                             "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0\xe3\x82\x92"
                                             "\xe6\x9b\xb8\xe3\x81\x8f\xe3\x81\x93\xe3\x81\xa8 (1)\n");
}

void TestWords::storedWords()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, output);
    QCOMPARE(reportOf(text, true), output);
}

// The table grows many times over while counting; every word keeps its count through that, also
// when all words, short and long, share one tag, so that each lookup meets entries of other words
// first. The words are listed in shares that start and end anywhere in the table.
void TestWords::tableGrowth_data()
{
    QTest::addColumn<int>("distinct");
    QTest::addColumn<bool>("oneHash");
    QTest::addColumn<int>("threads");
    QTest::newRow("hashed") << 20000 << false << 1;
    QTest::newRow("one tag for all words") << 2000 << true << 1;
    QTest::newRow("listed in five shares") << 140000 << false << 5;
}

void TestWords::tableGrowth()
{
    QFETCH(int, distinct);
    QFETCH(bool, oneHash);
    QFETCH(int, threads);
    QString text;
    QMap<QString, int> expected;
    int total = 0;
    for (int i = 0; i < distinct; ++i) {
        // Short and long words, with the same ends, so that some of them share hash buckets.
        const QString word =
                (i % 3 == 0 ? QStringLiteral("long-prefix-%1") : QStringLiteral("w%1")).arg(i * 7919 % distinct);
        const int times = 1 + i % 3;
        for (int n = 0; n < times; ++n)
            text += word + QLatin1Char(n % 2 ? '\n' : ' ');
        expected[word] += times;
        total += times;
    }
    const QByteArray output = listingOf(expected);
    WordTally tally;
    if (oneHash)
        tallyWithOneTag(tally, text);
    else
        tallyWords(tally, text);
    QCOMPARE(tally.total(), total);
    QCOMPARE(tally.distinct(), std::size_t(distinct));
    QCOMPARE(alphabeticalListing(tally, threads), output);
}

// Two tallies sealed together list the words of both once, with their counts added up, also
// when merged on several threads and when every word of one is in the other.
void TestWords::mergedTallies_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QByteArray>("summary");
    QTest::newRow("some in both") << "one two two a-word-longer-than-a-key"
                                  << "three two a-word-longer-than-a-key"
                                  << QByteArray("a-word-longer-than-a-key (2)\none (1)\nthree (1)\ntwo (3)\n")
                                  << QByteArray("7 (4)\n");
    QTest::newRow("all in both") << "a b"
                                 << "b a a" << QByteArray("a (3)\nb (2)\n") << QByteArray("5 (2)\n");
    QTest::newRow("the first empty") << ""
                                     << "b a" << QByteArray("a (1)\nb (1)\n") << QByteArray("2 (2)\n");
}

void TestWords::mergedTallies()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QByteArray, listing);
    QFETCH(QByteArray, summary);
    for (const int threads : {1, 2, 5}) {
        const WordKeys keys = WordKeys::random();
        WordTally tallies[2] = {WordTally(keys), WordTally(keys)};
        tallyWords(tallies[0], first);
        tallyWords(tallies[1], second);
        const SealedTally sealed = SealedTally::merged(std::move(tallies[0]), std::move(tallies[1]), threads);
        QCOMPARE(alphabeticalListing(sealed, threads), listing);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        printReport(out, sealed, false, true);
        QCOMPARE(out.data(), summary);
    }
}

// Words routed to a shared tally by two routers on two threads, one of them finished twice,
// give the counts of the whole text: also when all words share one tag and so one part, whose
// bucket fills often and whose lock the threads contend for, and when the routers' own tallies
// hold so few words that nearly every word is routed, and its occurrences are added up in the
// buckets.
void TestWords::sharedTally_data()
{
    QTest::addColumn<bool>("oneHash");
    QTest::addColumn<int>("ownWords");
    QTest::newRow("hashed") << false << 0;
    QTest::newRow("one tag for all words") << true << 0;
    QTest::newRow("own tallies of 16 words") << false << 16;
    QTest::newRow("own tallies of 16 words, one tag") << true << 16;
}

void TestWords::sharedTally()
{
    QFETCH(bool, oneHash);
    QFETCH(int, ownWords);
    constexpr int words = 40000;
    QString pieces[4];
    QMap<QString, int> expected;
    for (int i = 0; i < words; ++i) {
        // Short words, and words too long for a key, whose bytes are routed beside them.
        const QString word = (i % 5 == 0           ? QStringLiteral("a-longer-word-%1")
                                      : i % 7 == 0 ? QStringLiteral("a-word-longer-than-a-narrow-one-%1")
                                                   : QStringLiteral("w%1"))
                                     .arg(i * 7 % 1500);
        pieces[i % 4] += word + QLatin1Char(' ');
        ++expected[word];
    }
    const QByteArray output = listingOf(expected);

    SharedTally shared(2, WordKeys::random(), std::size_t(ownWords));
    const auto countInto = [oneHash](WordRouter &router, const QString &text) {
        TextCounter counter(
                router.ownTally(),
                [&](PendingWord *batch, int count, qint64 occurrences) {
                    for (int i = 0; oneHash && i < count; ++i)
                        batch[i].tag = 0x5a5a5a5a;
                    router.add(batch, count, occurrences);
                },
                false);
        counter.addText(text.constData(), text.size());
        counter.endText();
    };
    std::thread first([&] {
        WordRouter router(shared);
        countInto(router, pieces[0]);
        router.handOver(); // then used again
        countInto(router, pieces[1]);
        router.handOver();
    });
    std::thread second([&] {
        WordRouter router(shared);
        countInto(router, pieces[2]);
        countInto(router, pieces[3]);
        router.handOver();
    });
    first.join();
    second.join();
    const SealedTally tally = sealShared(shared);
    QCOMPARE(tally.total(), words);
    QCOMPARE(tally.distinct(), qint64(expected.size()));
    QCOMPARE(alphabeticalListing(tally), output);
}

// A step runs each of its indices once, also with more indices than threads, with steps inside
// its steps (which must not wait for threads that are all busy), and after another step ran out
// of memory, which it reports once all its indices are done.
void TestWords::threadSteps_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("inner");
    QTest::addColumn<int>("failing");
    QTest::newRow("one") << 1 << 0 << -1;
    QTest::newRow("more than threads") << 4 * System::availableProcessors() + 3 << 0 << -1;
    QTest::newRow("steps within steps") << System::availableProcessors() + 1 << 2 * System::availableProcessors() << -1;
    QTest::newRow("out of memory") << 2 * System::availableProcessors() << 0 << 1;
    QTest::newRow("after running out of memory") << 2 * System::availableProcessors() << 3 << -1;
}

void TestWords::threadSteps()
{
    QFETCH(int, count);
    QFETCH(int, inner);
    QFETCH(int, failing);
    const int each = qMax(1, inner);
    std::vector<std::atomic<int>> runs(std::size_t(count) * std::size_t(each));
    bool outOfMemory = false;
    try {
        runOnThreads(count, [&](int i) {
            if (i == failing)
                throw std::bad_alloc();
            if (inner == 0)
                ++runs[std::size_t(i)];
            else
                runOnThreads(inner, [&](int j) { ++runs[std::size_t(i) * std::size_t(inner) + std::size_t(j)]; });
        });
    } catch (const std::bad_alloc &) {
        outOfMemory = true;
    }
    QCOMPARE(outOfMemory, failing >= 0);
    for (std::size_t i = 0; i < runs.size(); ++i)
        QCOMPARE(runs[i].load(), int(i) / each == failing ? 0 : 1);
}

void TestWords::settledThreads_data()
{
    QTest::addColumn<bool>("starterKnown");
    QTest::addColumn<int>("helper");
    QTest::newRow("the first helper") << true << 1;
    QTest::newRow("a helper beyond the processors") << true << 2 * System::availableProcessors() + 1;
    QTest::newRow("a starter on an unknown processor") << false << 1;
}

// A thread that settles on a processor of its own may then run on every processor the process
// may, as may the threads of the pool, which settle as they start: none stays bound to one.
void TestWords::settledThreads()
{
#if defined(Q_OS_LINUX)
    QFETCH(bool, starterKnown);
    QFETCH(int, helper);
    // Sets for as many processors as a kernel may have.
    constexpr int processors = 1 << 16;
    const std::size_t size = CPU_ALLOC_SIZE(processors);
    const auto affinity = [size] {
        std::vector<char> set(size);
        return sched_getaffinity(0, size, reinterpret_cast<cpu_set_t *>(set.data())) == 0 ? set : std::vector<char>();
    };
    const std::vector<char> all = affinity();
    QVERIFY(!all.empty());
    bool settledUnbound = false;
    std::thread([&] {
        System::settleOnProcessor(starterKnown ? System::processorToStartOn() : -1, helper);
        settledUnbound = affinity() == all;
    }).join();
    QVERIFY(settledUnbound);
    // Each index waits until all have started, so that each runs on a thread of its own.
    const int threads = poolThreads();
    std::atomic<int> started{0};
    std::vector<char> poolUnbound(std::size_t(threads), 0);
    runOnThreads(threads, [&](int i) {
        ++started;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (started.load() < threads && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        poolUnbound[std::size_t(i)] = affinity() == all;
    });
    QCOMPARE(started.load(), threads);
    QCOMPARE(std::count(poolUnbound.begin(), poolUnbound.end(), 1), std::ptrdiff_t(threads));
#else
    QSKIP("Threads are not moved here");
#endif
}

// Words that straddle chunk boundaries are counted whole, for every chunk size.
void TestWords::chunkedReading()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("alpha beta\ngamma  alpha\n\nbeta, delta alpha\n  epsilon");
    file.close();
    for (int chunkSize : {1, 2, 3, 5, 8, 1 << 16}) {
        QFile input(file.fileName());
        QVERIFY(input.open(QIODevice::ReadOnly | QIODevice::Text));
        WordTally tally;
        QVERIFY(tallyText(tally, input, chunkSize));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        printReport(out, SealedTally(std::move(tally)), true, false);
        QCOMPARE(out.data(), QByteArray("alpha (3)\nbeta (1)\ndelta (1)\nepsilon (1)\ngamma (1)\n"));
    }
}

void TestWords::edgesOfTheFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("listing"); // alphabetical

    // A sequence cut short at the end of the file is replaced as anywhere else: one U+FFFD a byte.
    const QByteArray replacement = "\xef\xbf\xbd";
    const QList<QPair<const char *, int>> cutShort{{"\xc3", 1}, {"\xe2\x82", 2}, {"\xf0\x9f\x98", 3}};
    for (const auto &[sequence, length] : cutShort) {
        const QByteArray listing = "caf (1)\ncaf" + replacement.repeated(length) + " (1)\n";
        for (const char *end : {"", "\n", "\r\n"}) {
            QTest::addRow("%d-byte sequence cut short%s", length + 1, *end ? " before a line end" : " at the end")
                    << QByteArray("caf caf") + sequence + end << listing;
        }
    }
    QTest::newRow("cut short at the end of every line")
            << QByteArray("caf\xc3\ncaf\xc3\ncaf\xc3") << "caf" + replacement + " (3)\n";
    QTest::newRow("a lead byte alone") << QByteArray("\xf0") << replacement + " (1)\n";
    QTest::newRow("continuation bytes at the end")
            << QByteArray("caf caf\x80\x80\x80\x80\x80") << "caf (1)\ncaf" + replacement.repeated(5) + " (1)\n";
    QTest::newRow("a whole sequence at the end")
            << QByteArray("caf caf\xc3\xa9") << QByteArray("caf (1)\ncaf\xc3\xa9 (1)\n");

    // A byte-order mark at the start of the file is skipped; anywhere else it is a character.
    const QByteArray mark = "\xef\xbb\xbf";
    QTest::newRow("a mark leading a word") << "a " + mark + "b b"
                                           << "a (1)\nb (1)\n" + mark + "b (1)\n";
    QTest::newRow("a mark at the start") << mark + "b b" << QByteArray("b (2)\n");
    QTest::newRow("two marks at the start") << mark + mark + "b b"
                                            << "b (1)\n" + mark + "b (1)\n";
    QTest::newRow("a mark after a line feed") << "b\n" + mark + "b\n"
                                              << "b (1)\n" + mark + "b (1)\n";
    QTest::newRow("a mark ending a word") << "b" + mark + " b"
                                          << "b (1)\nb" + mark + " (1)\n";
    QTest::newRow("a mark alone") << "a " + mark + " b"
                                  << "a (1)\nb (1)\n" + mark + " (1)\n";
    QTest::newRow("only a mark") << mark << QByteArray();
    QTest::newRow("a mark before a sequence cut short") << mark + "\xc3" << replacement + " (1)\n";
}

// The first and last bytes of a file decode alike however it is read: streamed in chunks of any
// size, whole, or in ranges starting after every line feed, each counted on a thread of its own
// or taken in turn by two threads.
void TestWords::edgesOfTheFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, listing);
    for (int chunkSize : {1, 2, 3, 4, 5, 1 << 16})
        QCOMPARE(streamedListing(bytes, chunkSize), listing);

    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(bytes);
    file.close();
    std::vector<qint64> everyLine{0};
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes.constData()[i] == '\n')
            everyLine.push_back(i + 1);
    }
    for (const std::vector<qint64> &starts : {std::vector<qint64>{0}, everyLine}) {
        for (const int threads : {int(starts.size()), 2}) {
            QFile input(file.fileName());
            QVERIFY(input.open(QIODevice::ReadOnly));
            SealedTally tally;
            QVERIFY(tallyRanges(tally, input, bytes.size(), starts, threads));
            QCOMPARE(alphabeticalListing(tally), listing);
        }
    }
}

void TestWords::rejectedRuns_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("listing"); // alphabetical

    // Long enough that the reader looks inside the pending token before its end.
    constexpr int length = 100000;
    const QByteArray commaTab = QByteArray(",\t").repeated(length);
    const QByteArray word = QByteArray(length, 'x');
    const QByteArray tabs(length, '\t');
    const QByteArray noBreakSpaces = QByteArray("\xc2\xa0").repeated(length);

    QTest::newRow("comma and tab, then words") << commaTab + " a b" << QByteArray("a (1)\nb (1)\n");
    QTest::newRow("comma and tab joined to a word") << commaTab + "a b" << QByteArray("b (1)\n");
    QTest::newRow("comma and tab up to a line feed") << commaTab + "\na" << QByteArray("a (1)\n");
    QTest::newRow("comma and tab up to the end") << "a " + commaTab << QByteArray("a (1)\n");
    QTest::newRow("separators after comma and tab") << commaTab + "  \n\n \r\n a" << QByteArray("a (1)\n");
    // The space that ends the run at each place of the reads of the smallest chunk, a read's first
    // byte among them: what is dropped is dropped up to the space, wherever the reads fall.
    for (int pairs = length; pairs < length + 11; ++pairs) {
        QTest::addRow("comma and tab, %d pairs, then words", pairs)
                << QByteArray(",\t").repeated(pairs) + " a b" << QByteArray("a (1)\nb (1)\n");
    }
    QTest::newRow("minified json") << QByteArray("{\"a\":1,\"b\":[1,2,3]}").repeated(10000) + " ok"
                                   << QByteArray("ok (1)\n");
    QTest::newRow("a comma at the start of a long word") << "," + word + " b" << QByteArray("b (1)\n");
    QTest::newRow("a comma at the end of a long word") << word + ", b" << QByteArray("b (1)\n");
    QTest::newRow("a tab inside a long word") << word + "\t" + word + " b" << QByteArray("b (1)\n");
    QTest::newRow("a form feed inside, far in") << "a" + tabs + "\f" + tabs + "b c" << QByteArray("c (1)\n");
    // White space at the ends of a token is trimmed, so these are words however long the run.
    QTest::newRow("tabs after a long word") << word + "\t\v\f\t b"
                                            << "b (1)\n" + word + " (1)\n";
    QTest::newRow("tabs before a long word") << tabs + word + "\n" << word + " (1)\n";
    QTest::newRow("tabs around a word") << tabs + "a" + tabs + " b" << QByteArray("a (1)\nb (1)\n");
    QTest::newRow("tab and unicode spaces after a word")
            << "a\t" + noBreakSpaces + " b" << QByteArray("a (1)\nb (1)\n");
    QTest::newRow("tab and unicode spaces inside a word") << "a\t" + noBreakSpaces + "c b" << QByteArray("b (1)\n");
    QTest::newRow("a long word with no-break spaces")
            << word + noBreakSpaces + word << word + noBreakSpaces + word + " (1)\n";

    // The same through QTextStream, which a UTF-16 byte-order mark selects.
    QByteArray utf16("\xff\xfe");
    for (const char c : commaTab + "a b")
        utf16.append(c).append('\0');
    QTest::newRow("comma and tab in utf-16") << utf16 << QByteArray("b (1)\n");
}

// A token that holds a comma, or ASCII white space between characters, is dropped as soon as that
// is seen; the words before and after it, and long tokens that trimming makes words, still count.
void TestWords::rejectedRuns()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, listing);
    for (int chunkSize : {7, 4093, 1 << 16, 1 << 20})
        QCOMPARE(streamedListing(bytes, chunkSize), listing);
    WordTally tally;
    tallyWords(tally, modelText(bytes));
    QCOMPARE(alphabeticalListing(tally), listing);
}

void TestWords::watchedPieces_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QByteArray>("listing"); // alphabetical

    // Words of whole blocks of 64 code units, which the counter looks at a block at a time.
    const QString word(1 << 16, QLatin1Char('x'));
    const QString tabs(100, QLatin1Char('\t'));
    const QByteArray wordLine = word.toLatin1() + " (1)\n";
    QTest::newRow("white space after a long word") << QStringList{word, tabs, " b"} << "b (1)\n" + wordLine;
    QTest::newRow("white space inside a long word") << QStringList{word, tabs, word, " b"} << QByteArray("b (1)\n");
    QTest::newRow("a character after white space") << QStringList{word, "\t", "y", " b"} << QByteArray("b (1)\n");
    QTest::newRow("white space before a long word") << QStringList{tabs, word, " b"} << "b (1)\n" + wordLine;
    QTest::newRow("a long word, then its end")
            << QStringList{word, word, " b"} << "b (1)\n" + (word + word).toLatin1() + " (1)\n";
}

// A long token given in pieces is watched as it grows, a block of code units at a time, and what
// is dropped of it is dropped wherever the pieces end.
void TestWords::watchedPieces()
{
    QFETCH(QStringList, pieces);
    QFETCH(QByteArray, listing);
    WordTally tally;
    TextCounter counter(tally, false);
    for (const QString &piece : pieces)
        counter.addText(piece.constData(), piece.size());
    counter.endText();
    QCOMPARE(alphabeticalListing(tally), listing);
}

void TestWords::asciiWhiteSpace_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("word"); // empty: none

    QTest::newRow("carriage return at the end") << QByteArray("word\r") << QByteArray("word");
    QTest::newRow("tab at the start") << QByteArray("\tword") << QByteArray("word");
    QTest::newRow("white space at both ends") << QByteArray("\t\vword\f\r") << QByteArray("word");
    QTest::newRow("only white space") << QByteArray("\t\r\f") << QByteArray();
    QTest::newRow("a carriage return alone") << QByteArray("\r") << QByteArray();
    QTest::newRow("tab inside") << QByteArray("a\tb") << QByteArray();
    QTest::newRow("form feed inside, tab at the end") << QByteArray("a\fb\t") << QByteArray();
    QTest::newRow("carriage return inside is dropped") << QByteArray("a\rb") << QByteArray("ab");
    QTest::newRow("carriage returns inside and around") << QByteArray("\ta\rb\r") << QByteArray("ab");
    QTest::newRow("carriage return between tabs") << QByteArray("a\t\r\tb") << QByteArray();
    QTest::newRow("a short word of ten") << QByteArray("abcdefghij\r") << QByteArray("abcdefghij");
    QTest::newRow("a longer word, 16 bytes") << QByteArray("abcdefghijklmno\r") << QByteArray("abcdefghijklmno");
    QTest::newRow("a word at the end of 16 bytes") << QByteArray("\t\t\t\t\t\tabcdefghij") << QByteArray("abcdefghij");
    QTest::newRow("17 bytes") << QByteArray("\tabcdefghijklmno\r") << QByteArray("abcdefghijklmno");
    QTest::newRow("nul is a letter") << withNuls("\t\0\r") << withNuls("\0");
    QTest::newRow("a comma too") << QByteArray("a\r,") << QByteArray();
    QTest::newRow("a letter beyond ASCII too") << QByteArray("\t\xc3\xa9\r") << QByteArray("\xc3\xa9");
    QTest::newRow("a no-break space too") << QByteArray("\ta\xc2\xa0") << QByteArray("a");
}

namespace {

// The token is counted as the word, or as none if word is empty, whether it lies amid the bytes of
// a chunk, near their end, or in the text decoded between chunks.
void checkTokenEverywhere(const QByteArray &token, const QByteArray &word)
{
    const QByteArray filler = QByteArray("filler ").repeated(4);
    const QByteArray bytes = token + " " + filler + token + "\n" + filler + token + " x\n" + token;
    QMap<QString, int> counts{{"filler", 8}, {"x", 1}};
    if (!word.isEmpty())
        counts.insert(QString::fromUtf8(word.constData(), int(word.size())), 4); // NULs kept, also on Qt 5
    for (int chunkSize : {1 << 16, 7, 1})
        QCOMPARE(streamedListing(bytes, chunkSize), listingOf(counts));
}

} // namespace

// A short token with ASCII white space is trimmed as any other.
void TestWords::asciiWhiteSpace()
{
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, word);
    checkTokenEverywhere(token, word);
}

void TestWords::latinLetters_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("word"); // empty: none

    const QByteArray replacement = "\xef\xbf\xbd";
    QTest::newRow("one letter") << QByteArray("caf\xc3\xa9") << QByteArray("caf\xc3\xa9");
    QTest::newRow("letters at both ends") << QByteArray("\xc3\x9fz\xc3\xbc") << QByteArray("\xc3\x9fz\xc3\xbc");
    QTest::newRow("first and last after 0xc3") << QByteArray("\xc3\x80x\xc3\xbf") << QByteArray("\xc3\x80x\xc3\xbf");
    QTest::newRow("first and last after 0xc2") << QByteArray("\xc2\x80x\xc2\xbf") << QByteArray("\xc2\x80x\xc2\xbf");
    QTest::newRow("letters and ASCII by turns") << QByteArray("z\xc3\xa9z\xc3\xa9z\xc3\xa9z\xc3\xa9z\xc3\xa9")
                                                << QByteArray("z\xc3\xa9z\xc3\xa9z\xc3\xa9z\xc3\xa9z\xc3\xa9");
    QTest::newRow("16 bytes") << QByteArray("abcdefghijklmn\xc3\xa9") << QByteArray("abcdefghijklmn\xc3\xa9");
    QTest::newRow("16 bytes, the letter first")
            << QByteArray("\xc3\xa9zyxwvutsrqponm") << QByteArray("\xc3\xa9zyxwvutsrqponm");
    QTest::newRow("17 bytes") << QByteArray("abcdefghijklmno\xc3\xa9") << QByteArray("abcdefghijklmno\xc3\xa9");
    QTest::newRow("a letter beyond U+00FF") << QByteArray("a\xc4\x80") << QByteArray("a\xc4\x80");
    // U+0085 and U+00A0 are white space: trimmed at the ends, kept inside.
    QTest::newRow("no-break space first") << QByteArray("\xc2\xa0z\xc3\xa9") << QByteArray("z\xc3\xa9");
    QTest::newRow("next line last") << QByteArray("a\xc3\xa9\xc2\x85") << QByteArray("a\xc3\xa9");
    QTest::newRow("no-break space inside") << QByteArray("a\xc2\xa0\xc3\xa9") << QByteArray("a\xc2\xa0\xc3\xa9");
    QTest::newRow("a comma too") << QByteArray("\xc3\xa9,a") << QByteArray();
    QTest::newRow("a tab inside") << QByteArray("\xc3\xa9\ta") << QByteArray();
    QTest::newRow("a carriage return at the end") << QByteArray("a\xc3\xa9\r") << QByteArray("a\xc3\xa9");
    // Bytes that are not such a letter are replaced, one U+FFFD a byte.
    QTest::newRow("a lead byte before ASCII") << QByteArray("caf\xc3x") << "caf" + replacement + "x";
    QTest::newRow("a lead byte at the end") << QByteArray("a\xc3\xa9\xc3") << "a\xc3\xa9" + replacement;
    QTest::newRow("a continuation byte alone") << QByteArray("a\xa9\xc3\xa9") << "a" + replacement + "\xc3\xa9";
    QTest::newRow("an overlong form") << QByteArray("\xc1\xa9z") << replacement + replacement + "z";
    QTest::newRow("a lead byte of a longer letter") << QByteArray("\xc3\xa9\xc4z") << "\xc3\xa9" + replacement + "z";
    QTest::newRow("two lead bytes") << QByteArray("a\xc3\xc3\xa9") << "a" + replacement + "\xc3\xa9";
}

// A token of ASCII and letters of U+0080 to U+00FF is a word as it stands unless it holds white
// space, a comma or a byte that is no such letter.
void TestWords::latinLetters()
{
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, word);
    checkTokenEverywhere(token, word);
}

void TestWords::tinyTokens_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Tokens of one or two bytes, most of them plain ASCII (which is counted apart where most
    // tokens are so), others special: every byte alone, and the pairs of some of them, NUL and
    // white space among them, each three times in no order.
    const QByteArray some = withNuls("\0\x01\t\r,0az\x7f\x80");
    QList<QByteArray> tokens;
    for (int c = 0; c < 128; ++c) {
        if (c != ' ' && c != '\n')
            tokens << QByteArray(1, char(c));
    }
    for (const char first : some) {
        for (const char second : some)
            tokens << QByteArray(1, first) + second;
    }
    // Every other token a plain one, so that the pieces are mostly tiny.
    QByteArray every;
    // The index is of the type of the list's size, int in Qt 5 and qsizetype in Qt 6.
    for (decltype(tokens.size()) i = 0; i < 3 * tokens.size(); ++i)
        every += tokens.at(i * 7 % tokens.size()) + " " + char('0' + i % 10) + (i % 9 ? " " : "\n");
    QTest::newRow("every byte, and pairs of some") << every;

    const QList<QByteArray> others{
            "word", "a-word-longer-than-sixteen-bytes", "\xc3\xa9", "ab\r", "na\xc3\xafve", "\xff", "x,y",
            "\tb",  QByteArray("\xc2\xa0") + 'a'};
    const QByteArray plain = "0123456789abcdefABCDEF\x7f";
    QByteArray amid;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray tiny = i % 3 ? QByteArray(1, plain.at(i % plain.size())) + plain.at(i / 7 % plain.size())
                                      : QByteArray(1, plain.at(i / 3 % plain.size()));
        amid += (i % 5 ? tiny : others.at(i / 5 % others.size())) + (i % 11 ? " " : "\n");
    }
    QTest::newRow("amid longer and special tokens") << amid;

    // The counts carry over from piece to piece, past pieces of longer words, to the end.
    QByteArray byTurns;
    for (int turn = 0; turn < 6; ++turn) {
        const QByteArray line =
                turn % 2 ? QByteArray("some longer words and a few more\n") : QByteArray("a b 7 ff 0 a\n");
        byTurns += line.repeated(int((1 << 16) / line.size()) + turn);
    }
    QTest::newRow("pieces by turns mostly tiny and not") << byTurns;
}

// Tiny tokens give the words and counts of any other, whichever way they are counted: on one
// thread in chunks of any size, and in ranges on two threads and on three.
void TestWords::tinyTokens()
{
    QFETCH(QByteArray, bytes);
    const QStringList words = modelWords(modelText(bytes));
    QMap<QString, int> counts;
    for (const QString &word : words)
        ++counts[word];
    const QByteArray listing = listingOf(counts);
    const QByteArray summary = QByteArray::number(words.size()) + " (" + QByteArray::number(counts.size()) + ")\n";
    const auto reports = [](const SealedTally &tally) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        printReport(out, tally, false, true);
        return alphabeticalListing(tally) + out.data();
    };
    for (int chunkSize : {1 << 16, 4093, 7}) {
        QBuffer input(&bytes);
        input.open(QIODevice::ReadOnly);
        WordTally tally;
        QVERIFY(tallyText(tally, input, chunkSize));
        QCOMPARE(reports(SealedTally(std::move(tally))), listing + summary);
    }
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(bytes);
    file.close();
    QFile input(file.fileName());
    QVERIFY(input.open(QIODevice::ReadOnly));
    const std::vector<qint64> starts = cutAtSeparators(input, bytes.size(), {0, bytes.size() / 3, bytes.size() / 2});
    for (const int threads : {2, 3}) {
        SealedTally tally;
        QVERIFY(tallyRanges(tally, input, bytes.size(), starts, threads));
        QCOMPARE(reports(tally), listing + summary);
    }
}

QTEST_APPLESS_MAIN(TestWords)
#include "tst_words.moc"
