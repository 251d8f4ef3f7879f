// libFuzzer target: arbitrary bytes are read the way the program reads a file and counted by the
// streaming tokenizer, and the result is compared with the plain model of the word rules; and each
// of their tokens is given the verdict on its bytes, which is compared with decoding it.

#include "counting/report/reports.h"
#include "counting/scan/reading.h"
#include "counting/scan/tokens.h"
#include "counting/scan/wordrules.h"
#include "counting/tally/tally.h"
#include "wordmodel.h"

#include <QBuffer>
#include <QMap>
#include <QTextStream>

#include <cstdlib>

namespace {

// The verdict on the bytes of every token of bytes agrees with decoding the token as the text is
// decoded: a word's bytes are those of its decoded word, and no word is one whose decoded token
// trims to nothing or is rejected.
void checkTokens(const QByteArray &bytes)
{
    for (const QByteArray &token : bytes.split('\n').join(' ').split(' ')) {
        const Tokens::TokenWord verdict = Tokens::wordOfToken(token.constData(), token.size());
        if (verdict.verdict == Tokens::Verdict::Decode)
            continue;
        // Between separators, as in a text: QString::fromUtf8 skips a byte-order mark at its start.
        const QByteArray text = "x " + token + ' ';
        QString decoded = QString::fromUtf8(text.constData(), int(text.size()));
        decoded.remove(QLatin1Char('\r'));
        const QStringView word = WordRules::checkedToken(QStringView(decoded).mid(2).chopped(1));
        QByteArray encoded(int(Tokens::utf8Bound(word.size())), '\0');
        bool lone = false;
        encoded.resize(int(Tokens::encodeUtf8(word, encoded.data(), lone)));
        QByteArray fromBytes;
        if (verdict.verdict != Tokens::Verdict::NoWord) {
            fromBytes = token.mid(int(verdict.begin), int(verdict.end - verdict.begin));
            fromBytes.replace('\r', QByteArray());
            if (fromBytes.isEmpty())
                std::abort();
        }
        if (fromBytes != encoded)
            std::abort();
    }
}

} // namespace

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

    if (size < 4096)
        checkTokens(bytes);

    // Words as the tally keeps them: their UTF-8, a lone surrogate in the three bytes of its code
    // unit.
    const auto utf8 = [](const QString &word) {
        QByteArray bytes(int(Tokens::utf8Bound(word.size())), '\0');
        bool lone = false;
        bytes.resize(int(Tokens::encodeUtf8(word, bytes.data(), lone)));
        return bytes;
    };
    QMap<QByteArray, qint64> expected;
    const QStringList words = modelWords(modelText(bytes));
    for (const QString &word : words)
        ++expected[utf8(word)];

    // The first byte picks a small chunk size, so that chunk boundaries fall everywhere, or from
    // 192 on one chunk for all, so that most tokens are counted from their bytes (those between
    // a chunk's first separator and its last).
    QBuffer streamed;
    streamed.setData(bytes);
    streamed.open(QIODevice::ReadOnly | QIODevice::Text);
    WordTally counted;
    if (!tallyText(counted, streamed, size == 0 ? 1 : data[0] >= 192 ? 1 << 16 : 1 + data[0] % 64))
        std::abort();
    const SealedTally tally(std::move(counted));
    QMap<QByteArray, qint64> actual;
    for (const WordCount &record : alphabeticalRecords(tally)) {
        const WordEntry &entry = tally.entry(record.record);
        actual.insert(QByteArray(entry.bytes(), int(entry.length)), record.occurrences);
    }

    if (actual != expected || tally.total() != words.size())
        std::abort();
    return 0;
}
