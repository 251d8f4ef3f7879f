// The streaming counter against a plain model of the word rules and the reports, on generated
// texts. The model reads the file whole, cuts it with QString::split, tallies in a QMap and sorts
// with QStringList::sort and std::sort; the counter must print the very same bytes.

#include "counting/wordcount.h"
#include "processrunner.h"
#include "textfile.h"
#include "wordmodel.h"

#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <algorithm>
#include <vector>

namespace {

// The three reports, written as plainly as possible.
QByteArray modelReport(const QString &path, bool sortByWord, bool countOnly)
{
    QStringList words = modelWords(loadTextFile(path));
    QMap<QString, qint64> tally;
    for (const QString &word : words)
        ++tally[word];

    QByteArray bytes;
    QTextStream out(&bytes);
    if (countOnly) {
        const qint64 n = words.size();
        words.removeDuplicates();
        out << n << " (" << words.size() << ")\n";
        out.flush();
        return bytes;
    }
    words.removeDuplicates();
    words.sort(Qt::CaseSensitive);
    std::vector<WordCount> records;
    for (const QString &word : words)
        records.push_back(WordCount{tally.value(word), word});
    if (sortByWord) {
        for (const WordCount &record : records)
            out << record.word.toUtf8() << " (" << record.occurrences << ")\n";
    } else {
        std::sort(records.begin(), records.end(),
                  [](const WordCount &a, const WordCount &b) { return a.occurrences > b.occurrences; });
        for (const WordCount &record : records)
            out << '(' << record.occurrences << ") " << record.word.toUtf8() << '\n';
    }
    out.flush();
    return bytes;
}

QByteArray streamedReport(const QString &path, bool sortByWord, bool countOnly, int chunkSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return "cannot open";
    WordTally tally;
    if (!tallyText(tally, file, chunkSize))
        return "read error";
    QByteArray bytes;
    QTextStream out(&bytes);
    printReport(out, tally, sortByWord, countOnly);
    out.flush();
    return bytes;
}

enum class Encoding { Utf8, Utf8Bom, Utf16LeBom, Utf16BeBom };

// A text of words drawn from a small vocabulary, so that many counts tie, joined by separators
// of every kind: spaces, line ends, other ASCII white space, commas, Unicode spaces.
QString generatedText(QRandomGenerator &random, int pieces, bool surrogates)
{
    static const QStringList vocabulary{
            "the", "The", "the.", "über", "Straße", "naïve", "日本", "😀", "a", "b", "Zebra", "apple", "9",
            "(x)", "it's", "\ue000", "\uff21", "w\u00a0w", "x\u2028y", "end", "start", "q\"q\"",
    };
    static const QStringList separators{
            " ", " ", " ", "  ", "\n", "\r\n", "\r", "\t", "\v", "\f", ",", " , ", ", ", "\u00a0", " \u00a0 ",
            "\u2003", "\u3000 ", " \u0085", "\u2029 ", "\n\n", "\r\n\r\n ",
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
            bytes += encoding == Encoding::Utf16LeBom ? QByteArray{low, high} : QByteArray{high, low};
        }
        return bytes;
    }
    QByteArray bytes = encoding == Encoding::Utf8Bom ? QByteArray("\xef\xbb\xbf") : QByteArray();
    const QByteArray utf8 = text.toUtf8();
    // Invalid and truncated sequences and NUL bytes, dropped in between the characters.
    static const QList<QByteArray> damage{QByteArray("\xff"), QByteArray("\xc3"), QByteArray("\xe2\x82"),
                                          QByteArray("\xf0\x9f\x98"), QByteArray("\x80"), QByteArray(1, '\0'),
                                          QByteArray("\xed\xa0\x80")};
    for (int i = 0; i < utf8.size(); ++i) {
        if ((utf8.at(i) & 0xc0) != 0x80 && random.bounded(200) == 0)
            bytes += damage.at(random.bounded(damage.size()));
        bytes += utf8.at(i);
    }
    return bytes;
}

} // namespace

class TestDifferential : public QObject {
    Q_OBJECT

private slots:
    void reports_data();
    void reports();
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
}

void TestDifferential::reports()
{
    QFETCH(QString, path);
    for (int chunkSize : {1 << 16, 4093, 7}) {
        for (const auto &[sortByWord, countOnly] : {std::pair{false, false}, {true, false}, {false, true}}) {
            const QByteArray expected = modelReport(path, sortByWord, countOnly);
            QCOMPARE(streamedReport(path, sortByWord, countOnly, chunkSize), expected);
        }
    }
}

// The executable reads and prints the same way.
void TestDifferential::executable()
{
    QRandomGenerator random(42);
    const QString path = dir.filePath(QStringLiteral("run.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(encoded(random, Encoding::Utf8Bom, 50000));
    file.close();
    const QList<QPair<QString, QPair<bool, bool>>> runs{
            {QString(), {false, false}}, {QStringLiteral("-w"), {true, false}}, {QStringLiteral("-c"), {false, true}}};
    for (const auto &run : runs) {
        QStringList arguments{path};
        if (!run.first.isEmpty())
            arguments << run.first;
        const Result result = runLexitally(arguments);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, modelReport(path, run.second.first, run.second.second));
    }
}

QTEST_GUILESS_MAIN(TestDifferential)
#include "tst_differential.moc"
