// The streaming counter and the counter of ranges on several threads against a plain model of
// the word rules and the reports, on generated texts. The model reads the file whole, cuts it with
// QString::split, tallies in a QMap and sorts with QStringList::sort and std::sort; the counters
// must print the very same bytes. And where a file is cut into those ranges.

#include "counting/report/reports.h"
#include "counting/scan/reading.h"
#include "counting/tally/tally.h"
#include "processrunner.h"
#include "wordmodel.h"

#include <QBuffer>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <algorithm>
#include <vector>

Q_DECLARE_METATYPE(std::vector<qint64>)

namespace {

// The three reports, written as plainly as possible.
QByteArray modelReport(const QString &path, bool sortByWord, bool countOnly)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "cannot open";
    QStringList words = modelWords(modelText(file.readAll()));
    QMap<QString, qint64> tally;
    for (const QString &word : words)
        ++tally[word];

    const auto number = [](qint64 n) { return QByteArray::number(n); };
    if (countOnly) {
        const qint64 n = words.size();
        words.removeDuplicates();
        return number(n) + " (" + number(words.size()) + ")\n";
    }
    words.removeDuplicates();
    words.sort(Qt::CaseSensitive);
    struct Record {
        qint64 occurrences;
        QString word;
    };
    std::vector<Record> records;
    for (const QString &word : words)
        records.push_back(Record{tally.value(word), word});
    QByteArray bytes;
    if (sortByWord) {
        for (const Record &record : records)
            bytes += record.word.toUtf8() + " (" + number(record.occurrences) + ")\n";
    } else {
        std::sort(records.begin(), records.end(),
                  [](const Record &a, const Record &b) { return a.occurrences > b.occurrences; });
        for (const Record &record : records)
            bytes += '(' + number(record.occurrences) + ") " + record.word.toUtf8() + '\n';
    }
    return bytes;
}

QByteArray report(const SealedTally &tally, bool sortByWord, bool countOnly)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    printReport(out, tally, sortByWord, countOnly, 3);
    return out.data();
}

QByteArray streamedReport(const QString &path, bool sortByWord, bool countOnly, int chunkSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return "cannot open";
    WordTally tally;
    if (!tallyText(tally, file, chunkSize))
        return "read error";
    return report(SealedTally(std::move(tally)), sortByWord, countOnly);
}

enum class Encoding { Utf8, Utf8Bom, Utf16LeBom, Utf16BeBom };

// A text of words drawn from a small vocabulary, so that many counts tie, joined by separators
// of every kind: spaces, line ends, other ASCII white space, commas, Unicode spaces.
QString generatedText(QRandomGenerator &random, int pieces, bool surrogates)
{
    static const QStringList vocabulary{
            "the",
            "The",
            "the.",
            "über",
            "Straße",
            "naïve",
            "日本",
            "😀",
            "a",
            "b",
            "Zebra",
            "apple",
            "9",
            "(x)",
            "it's",
            "\ue000",
            "\uff21",
            "w\u00a0w",
            "x\u2028y",
            "end",
            "start",
            "q\"q\"",
            // Two-byte letters alone, and with the two-byte spaces that trimming sees.
            "\u0441\u043b\u043e\u0432\u043e",
            "\u03a9\u03bc\u03ad\u03b3\u03b1",
            "\u0436\u00a0\u0436",
            "\u00a0\u0436",
            "\u0436\u0085",
    };
    static const QStringList separators{
            " ",   " ",  " ",      "  ",       "\n",     "\r\n",    "\r",      "\t",      "\v",   "\f",        ",",
            " , ", ", ", "\u00a0", " \u00a0 ", "\u2003", "\u3000 ", " \u0085", "\u2029 ", "\n\n", "\r\n\r\n ",
    };
    QString text;
    for (int i = 0; i < pieces; ++i) {
        // Extra words beyond the vocabulary make runs of more than sixteen tied records.
        if (random.bounded(4) == 0)
            text += QStringLiteral("w%1").arg(random.bounded(60));
        else
            text += vocabulary.at(random.bounded(vocabulary.size()));
        if (surrogates && random.bounded(50) == 0)
            text += QChar(ushort(random.bounded(2) ? 0xd800 + random.bounded(0x400) : 0xdc00 + random.bounded(0x400)));
        text += separators.at(random.bounded(separators.size()));
    }
    return text;
}

QByteArray encoded(QRandomGenerator &random, Encoding encoding, int pieces)
{
    const bool utf16 = encoding == Encoding::Utf16LeBom || encoding == Encoding::Utf16BeBom;
    const QString text = generatedText(random, pieces, utf16);
    if (utf16) {
        QByteArray bytes = encoding == Encoding::Utf16LeBom ? QByteArray("\xff\xfe", 2) : QByteArray("\xfe\xff", 2);
        for (const QChar c : text) {
            const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xff);
            bytes.append(encoding == Encoding::Utf16LeBom ? low : high)
                    .append(encoding == Encoding::Utf16LeBom ? high : low);
        }
        return bytes;
    }
    QByteArray bytes = encoding == Encoding::Utf8Bom ? QByteArray("\xef\xbb\xbf") : QByteArray();
    const QByteArray utf8 = text.toUtf8();
    // Invalid and truncated sequences and NUL bytes, dropped in between the characters.
    static const QList<QByteArray> damage{QByteArray("\xff"),         QByteArray("\xc3"), QByteArray("\xe2\x82"),
                                          QByteArray("\xf0\x9f\x98"), QByteArray("\x80"), QByteArray(1, '\0'),
                                          QByteArray("\xed\xa0\x80")};
    for (int i = 0; i < utf8.size(); ++i) {
        if ((utf8.at(i) & 0xc0) != 0x80 && random.bounded(200) == 0)
            bytes += damage.at(random.bounded(damage.size()));
        bytes += utf8.at(i);
    }
    return bytes;
}

// A text most of whose tokens are tiny, one or two bytes of ASCII (as in a hex dump, or columns
// of digits; NUL, tab and comma among them), with generated words among them.
QByteArray tinyText(QRandomGenerator &random, int pieces)
{
    static const QByteArray tiny("0123456789abcdef\x7f\t,\0", 20);
    QByteArray bytes;
    for (int i = 0; i < pieces; ++i) {
        if (random.bounded(8) == 0) {
            bytes += generatedText(random, 1, false).toUtf8();
            continue;
        }
        for (int n = int(random.bounded(1, 3)); n > 0; --n)
            bytes += tiny.at(random.bounded(tiny.size()));
        bytes += random.bounded(12) == 0 ? '\n' : ' ';
    }
    return bytes;
}

// Lines of generated text ending in the hard cases for a cut at a line feed: a carriage return,
// an invalid or cut-short sequence, white space, a comma, a byte-order mark opening the next line;
// the text ends in a sequence cut short and no line feed.
QByteArray rangedText(QRandomGenerator &random, int lines)
{
    static const QList<QByteArray> endings{QByteArray("\r\n"),           QByteArray("\xff\n"), QByteArray("\xc3\n"),
                                           QByteArray("\xe2\x82\n"),     QByteArray(" \n"),    QByteArray("\n"),
                                           QByteArray("\n\xef\xbb\xbf"), QByteArray("\t\n"),   QByteArray(",\n"),
                                           QByteArray("\n\n"),           QByteArray("\n\r")};
    QByteArray bytes = random.bounded(2) ? QByteArray("\xef\xbb\xbf") : QByteArray();
    for (int i = 0; i < lines; ++i) {
        bytes += generatedText(random, int(random.bounded(0, 12)), false).toUtf8();
        bytes += endings.at(random.bounded(endings.size()));
    }
    return bytes + "last caf\xc3";
}

// Where parts parts of one size begin in size bytes.
std::vector<qint64> equalParts(qint64 size, int parts)
{
    std::vector<qint64> begins;
    begins.reserve(std::size_t(parts));
    for (int part = 0; part < parts; ++part)
        begins.push_back(size * part / parts);
    return begins;
}

// Ways to cut bytes into ranges: after every line feed, after every space or line feed, after
// some of them, and at separators after parts of one size.
QList<std::vector<qint64>> rangeCuts(QRandomGenerator &random, const QByteArray &bytes, QFile &file)
{
    std::vector<qint64> everyLine{0};
    std::vector<qint64> everySeparator{0};
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) {
        const char c = bytes.constData()[i];
        if (c == '\n')
            everyLine.push_back(i + 1);
        if (c == '\n' || c == ' ')
            everySeparator.push_back(i + 1);
    }
    QList<std::vector<qint64>> cuts{everyLine, everySeparator};
    for (int n = 0; n < 3; ++n) {
        std::vector<qint64> some{0};
        for (std::size_t i = 1; i < everySeparator.size(); ++i) {
            if (random.bounded(4) == 0)
                some.push_back(everySeparator[i]);
        }
        cuts << some;
    }
    for (int parts : {2, 3, 8})
        cuts << cutAtSeparators(file, bytes.size(), equalParts(bytes.size(), parts));
    return cuts;
}

} // namespace

class TestDifferential : public QObject {
    Q_OBJECT

private slots:
    void reports_data();
    void reports();
    void ranges_data();
    void ranges();
    void cuts_data();
    void cuts();
    void rangeParts_data();
    void rangeParts();
    void executable_data();
    void executable();

private:
    QTemporaryDir dir;
};

void TestDifferential::reports_data()
{
    QTest::addColumn<QString>("path");
    QVERIFY(dir.isValid());
    const QList<QPair<const char *, Encoding>> encodings{{"utf-8", Encoding::Utf8},
                                                         {"utf-8 bom", Encoding::Utf8Bom},
                                                         {"utf-16le bom", Encoding::Utf16LeBom},
                                                         {"utf-16be bom", Encoding::Utf16BeBom}};
    for (quint32 seed = 1; seed <= 6; ++seed) {
        for (const auto &encoding : encodings) {
            QRandomGenerator random(seed);
            // Small texts exercise the edges, large ones cross the reader's chunk boundaries.
            const int pieces = seed <= 3 ? int(random.bounded(1, 40)) : 30000;
            const QString path = dir.filePath(QStringLiteral("%1-%2.txt").arg(seed).arg(encoding.first));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(encoded(random, encoding.second, pieces));
            QTest::addRow("seed %u, %s, %d pieces", seed, encoding.first, pieces) << path;
        }
    }
    for (quint32 seed = 1; seed <= 2; ++seed) {
        QRandomGenerator random(seed);
        const QString path = dir.filePath(QStringLiteral("%1-tiny.txt").arg(seed));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(tinyText(random, 40000));
        QTest::addRow("seed %u, tiny tokens", seed) << path;
    }
}

void TestDifferential::reports()
{
    QFETCH(QString, path);
    for (int chunkSize : {1 << 16, 4093, 7}) {
        for (const auto &[sortByWord, countOnly] : {std::pair{true, false}, {false, false}, {false, true}}) {
            const QByteArray expected = modelReport(path, sortByWord, countOnly);
            QCOMPARE(streamedReport(path, sortByWord, countOnly, chunkSize), expected);
        }
    }
}

void TestDifferential::ranges_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("tiny");
    for (quint32 seed = 1; seed <= 8; ++seed)
        QTest::addRow("seed %u", seed) << seed << int(seed <= 4 ? 6 * seed : 60) << false;
    for (quint32 seed = 1; seed <= 2; ++seed)
        QTest::addRow("seed %u, tiny tokens", seed) << seed << 60 << true;
}

// Ranges cut after spaces and line feeds and counted on a thread each, or taken in turn by fewer
// threads, give what the whole text gives.
void TestDifferential::ranges()
{
    QFETCH(quint32, seed);
    QFETCH(int, lines);
    QFETCH(bool, tiny);
    QRandomGenerator random(seed);
    const QByteArray bytes = tiny ? tinyText(random, 100 * lines) : rangedText(random, lines);
    const QString path = dir.filePath(QStringLiteral("ranges-%1.txt").arg(seed));
    QFile written(path);
    QVERIFY(written.open(QIODevice::WriteOnly));
    written.write(bytes);
    written.close();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<std::vector<qint64>> cuts = rangeCuts(random, bytes, file);
    for (const auto &[sortByWord, countOnly] : {std::pair{false, false}, {true, false}, {false, true}}) {
        const QByteArray expected = modelReport(path, sortByWord, countOnly);
        QCOMPARE(streamedReport(path, sortByWord, countOnly, 5), expected);
        for (const std::vector<qint64> &starts : cuts) {
            QVERIFY(!starts.empty());
            for (const int threads : {int(starts.size()), 2, 3}) {
                SealedTally tally;
                QVERIFY(tallyRanges(tally, file, bytes.size(), starts, threads));
                QCOMPARE(report(tally, sortByWord, countOnly), expected);
            }
        }
    }
}

void TestDifferential::cuts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("parts");
    QTest::addColumn<std::vector<qint64>>("starts");
    QTest::newRow("after the first separator of each part")
            << QByteArray("aa bb cc dd\n") << 3 << std::vector<qint64>{0, 6, 9};
    QTest::newRow("a part that starts with a separator") << QByteArray("abcd\nfgh") << 2 << std::vector<qint64>{0, 5};
    QTest::newRow("a separator that ends the file") << QByteArray("abcdefg\n") << 2 << std::vector<qint64>{0};
    QTest::newRow("no separator") << QByteArray(100, 'x') << 4 << std::vector<qint64>{0};
    // A part with no separator of its own stays in the range before it.
    QTest::newRow("tokens longer than a part")
            << QByteArray(10, 'a') + ' ' + QByteArray(10, 'b') << 4 << std::vector<qint64>{0, 11};
    // A part is searched for a separator only so far, and a file without separators read no
    // further than that before it is counted.
    constexpr int reach = 1 << 14;
    constexpr int length = 4 * reach;
    constexpr int pastReach = 3 * reach; // reach bytes into the second part, which begins at 2 * reach
    QByteArray within(length, 'x');
    within[pastReach - 1] = ' ';
    QTest::newRow("a separator in a part's first 16 KiB") << within << 2 << std::vector<qint64>{0, pastReach};
    QByteArray beyond(length, 'x');
    beyond[pastReach] = ' ';
    QTest::newRow("the first separator past a part's first 16 KiB") << beyond << 2 << std::vector<qint64>{0};
}

// Where a file is cut into ranges for the threads.
void TestDifferential::cuts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, parts);
    QFETCH(std::vector<qint64>, starts);
    const QString path = dir.filePath(QStringLiteral("cuts.txt"));
    QFile written(path);
    QVERIFY(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
    written.write(bytes);
    written.close();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(cutAtSeparators(file, bytes.size(), equalParts(bytes.size(), parts)), starts);
}

void TestDifferential::rangeParts_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("threads");
    constexpr qint64 mebibyte = qint64(1) << 20;
    QTest::newRow("8 MiB on two threads") << 8 * mebibyte << 2;
    QTest::newRow("256 MiB on two threads") << 256 * mebibyte << 2;
    QTest::newRow("256 MiB and a byte on 15 threads") << 256 * mebibyte + 1 << 15;
    QTest::newRow("a gibibyte on three threads") << 1024 * mebibyte << 3;
}

// The parts that a file is cut into for its threads shrink from a quarter of a thread's share
// to a mebibyte, so that the last ones the threads take are short.
void TestDifferential::rangeParts()
{
    QFETCH(qint64, size);
    QFETCH(int, threads);
    constexpr qint64 mebibyte = qint64(1) << 20;
    const std::vector<qint64> parts = ::rangeParts(size, threads);
    QVERIFY(parts.size() >= std::size_t(threads));
    QCOMPARE(parts[0], 0);
    QCOMPARE(parts[1], qMax(mebibyte, size / (4 * qint64(threads))));
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        QVERIFY(parts[i + 1] - parts[i] <= parts[i] - parts[i - 1]);
        QVERIFY(parts[i + 1] - parts[i] >= mebibyte);
    }
    QVERIFY(parts.back() < size && size - parts.back() <= mebibyte);
    QVERIFY(size - parts[parts.size() - std::size_t(threads)] <= threads * mebibyte);
}

void TestDifferential::executable_data()
{
    QTest::addColumn<int>("pieces");
    QTest::newRow("small: read on one thread") << 50000;
    QTest::newRow("large: read in ranges on every core") << 1600000;
}

// The executable reads and prints the same way, on every core and pinned to one or two.
void TestDifferential::executable()
{
    QFETCH(int, pieces);
    QRandomGenerator random(42);
    const QString path = dir.filePath(QStringLiteral("run.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(encoded(random, Encoding::Utf8Bom, pieces));
    file.close();
#if defined(Q_OS_WIN)
    const bool pinnable = true;
#else
    const bool pinnable = !QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty();
#endif
    const QList<int> cpus = allowedCpus();
    for (const auto &[option, flags] :
         {std::pair{"", std::pair{false, false}}, {"-w", {true, false}}, {"-c", {false, true}}}) {
        const QByteArray expected = modelReport(path, flags.first, flags.second);
        // On every core, pinned to one, and to two, which count in a way of their own.
        for (const int processors : {0, 1, 2}) {
            if (processors > 0 && (!pinnable || cpus.size() < processors))
                continue;
#if defined(Q_OS_WIN)
            QStringList arguments{path};
            if (*option)
                arguments.prepend(QString::fromLatin1(option));
            const Result result =
                    processors > 0 ? runOnProcessors(::executable, arguments, processors) : runLexitally(arguments);
#else
            QStringList pinnedTo;
            for (int i = 0; i < processors; ++i)
                pinnedTo << QString::number(cpus[i]);
            const QString pin = processors > 0 ? QStringLiteral("taskset -c %1").arg(pinnedTo.join(u',')) : QString();
            const Result result = runShell(QStringLiteral("%1 $LEXITALLY %2 '%3'").arg(pin, option, path));
#endif
            QCOMPARE(result.status, 0);
            QCOMPARE(result.err, QByteArray());
            QCOMPARE(result.out, expected);
        }
    }
}

QTEST_GUILESS_MAIN(TestDifferential)
#include "tst_differential.moc"
