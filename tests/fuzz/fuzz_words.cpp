// libFuzzer target: arbitrary bytes are read the way the program reads a file and counted by the
// streaming tokenizer, and the result is compared with the plain model of the word rules.

#include "counting/scan/reading.h"
#include "counting/report/reports.h"
#include "counting/tally/tally.h"
#include "wordmodel.h"

#include <QBuffer>
#include <QMap>
#include <QTextStream>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    // A second byte from 240 on repeats the first half of the input past 64 Ki code units, the
    // length from which a pending token is watched, and dropped with the rest of it once it can
    // be no word; the second half follows.
    if (size >= 4 && data[1] >= 240) {
        const QByteArray run = bytes.left(bytes.size() / 2);
        bytes = run.repeated(int((1 << 16) / run.size() + 2)) + bytes.mid(run.size());
    }

    QMap<QString, qint64> expected;
    const QStringList words = modelWords(modelText(bytes));
    for (const QString &word : words)
        ++expected[word];

    // The first byte picks a small chunk size, so that chunk boundaries fall everywhere, or from
    // 192 on one chunk for all, so that most tokens are counted from their bytes (those between
    // a chunk's first separator and its last).
    QBuffer streamed;
    streamed.setData(bytes);
    streamed.open(QIODevice::ReadOnly | QIODevice::Text);
    WordTally tally;
    if (!tallyText(tally, streamed, size == 0 ? 1 : data[0] >= 192 ? 1 << 16 : 1 + data[0] % 64))
        std::abort();
    QMap<QString, qint64> actual;
    for (const WordCount &record : alphabeticalRecords(tally))
        actual.insert(recordWord(wordRecord(tally, record.record)).toString(), record.occurrences);

    if (actual != expected || tally.total != words.size())
        std::abort();
    return 0;
}
