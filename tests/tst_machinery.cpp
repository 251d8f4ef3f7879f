// The building blocks that the counting rests on, whose faults a count would not always show: each
// byte classifier against the plain rule, SipHash against reference vectors (a broken round keeps
// every count right and silently loses the flood resistance), what a word's key and hash read,
// the verdict on a token's bytes against the word rule applied to the text as Qt decodes it, and
// the UTF-8 writer and the printing of lone surrogates against Qt's.

#include "counting/report/blockwriter.h"
#include "counting/scan/tokens.h"
#include "counting/scan/wordrules.h"
#include "counting/simd/classify.h"
#include "counting/tally/wordhash.h"

#include <QBuffer>
#include <QString>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

class TestMachinery : public QObject {
    Q_OBJECT

private slots:
    void byteMasks_data();
    void byteMasks();
    void sipHash_data();
    void sipHash();
    void wordKey();
    void wordHash();
    void wordOfToken();
    void wordOfDecodedToken();
    void utf8_data();
    void utf8();
};

namespace {

// The bytes as hex pairs, for messages.
QByteArray hex(const char *bytes, qsizetype size)
{
    return QByteArray(bytes, int(size)).toHex(' ');
}

QByteArray hex(const QByteArray &bytes)
{
    return hex(bytes.constData(), bytes.size());
}

// The text as encodeUtf8 writes it; lone tells whether it held a lone surrogate.
QByteArray utf8Of(QStringView text, bool *lone = nullptr)
{
    QByteArray bytes(int(Tokens::utf8Bound(text.size())), '\0');
    bool loneSurrogate = false;
    bytes.resize(int(Tokens::encodeUtf8(text, bytes.data(), loneSurrogate)));
    if (lone)
        *lone = loneSurrogate;
    return bytes;
}

// Keys fixed for every run, so that a failure is the same on every run.
WordKeys fixedKeys()
{
    WordKeys keys;
    std::mt19937_64 random(20270103);
    for (quint64 &part : keys.sip)
        part = random();
    for (quint64 &part : keys.pieces)
        part = random();
    return keys;
}

// A word of length bytes, ASCII and beyond, followed by wordPadding bytes of padding: filler, or, if filler is negative, the bytes that a longer word
// of the same shape would have there.
std::vector<char> paddedWord(int length, int filler)
{
    std::vector<char> bytes(std::size_t(length + wordPadding));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = int(i) < length || filler < 0 ? char((i * 151 + 37) & 0xff) : char(filler);
    return bytes;
}

constexpr int paddingFillers[] = {0x00, 0xff, 0x55, -1};

// Calls check(token) for every token of one to most pieces, each piece any of pieces.
template <typename Piece, typename Check>
void forEveryToken(const std::vector<Piece> &pieces, int most, const Check &check)
{
    Piece token;
    for (int count = 1; count <= most; ++count) {
        std::vector<std::size_t> at(std::size_t(count), 0);
        for (;;) {
            token.clear();
            for (const std::size_t piece : at)
                token += pieces[piece];
            check(token);
            int digit = count - 1;
            while (digit >= 0 && ++at[std::size_t(digit)] == pieces.size())
                at[std::size_t(digit--)] = 0;
            if (digit < 0)
                break;
        }
    }
}

// How many pieces the tokens of the exhaustive tests are made of at most: five make 54 million
// tokens of bytes, seconds in an optimized build but minutes under the sanitizers, which take four.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LEXITALLY_SANITIZED_TEST
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LEXITALLY_SANITIZED_TEST
#endif
#endif
#if defined(__OPTIMIZE__) && !defined(LEXITALLY_SANITIZED_TEST)
constexpr int tokenPieces = 5;
#else
constexpr int tokenPieces = 4;
#endif

// The pieces of the tokens: characters that the word rule treats each in its own way, characters
// that it must not mistake for those, and bytes that are no UTF-8, alone and where pieces put
// together make them valid (0xe2 0x82 then 0x80 is U+2080).
std::vector<std::string> bytePieces()
{
    return {
            "a",
            "7",
            ",",
            "\t",
            "\v",
            "\f",
            "\r",
            std::string(1, '\0'),
            "\x1b",
            "\xc2\x85", // U+0085
            "\xc2\xa0", // no-break space
            "\xe1\x9a\x80", // U+1680
            "\xe1\xa0\x8e", // U+180E, a space in old versions of Unicode
            "\xe2\x80\x80", // U+2000
            "\xe2\x80\x8b", // U+200B, zero width: no space
            "\xe2\x80\xa8", // U+2028
            "\xe2\x80\xaf", // U+202F
            "\xe2\x81\x9f", // U+205F
            "\xe3\x80\x80", // U+3000
            "\xef\xbb\xbf", // U+FEFF, a byte-order mark within the text
            "\xef\xbf\xbd", // U+FFFD
            "\xef\xb7\x90", // U+FDD0, a noncharacter
            "\xef\xbf\xbe", // U+FFFE, a noncharacter
            "\xc3\xa9", // a two-byte letter
            "\xe4\xb8\xad", // a CJK letter
            "\xf0\x9f\x98\x80", // an emoji, beyond U+FFFF
            "\x80", // a continuation byte alone
            "\xc0\x80", // overlong
            "\xe0\x9f\xbf", // overlong, U+07FF in three bytes
            "\xf0\x8f\xbf\xbd", // overlong, U+FFFD in four bytes
            "\xe2\x82", // three bytes cut short
            "\xf0\x9f\x98", // four bytes cut short
            "\xed\xa0\x80", // a surrogate
            "\xf4\x90\x80\x80", // beyond U+10FFFF
            "\xf5",
    };
}

// Checks the verdicts on tokens against their words as the word rule makes them, and keeps the
// first few mismatches.
class VerdictCheck {
public:
    // Checks the verdict on the size bytes of a token whose word is word. mayDecode() tells
    // whether the token may be left to the decoder; it is asked only when it is.
    template <typename MayDecode>
    void check(const char *token, qsizetype size, bool decoded, QStringView word, const MayDecode &mayDecode)
    {
        // The token at the very end of its memory, so that a read past it is caught by the
        // sanitizers.
        if (memory.size() < std::size_t(size))
            memory.resize(std::size_t(size));
        char *const bytes = memory.data() + memory.size() - std::size_t(size);
        std::memcpy(bytes, token, std::size_t(size));
        const Tokens::TokenWord got = Tokens::wordOfToken(bytes, size, decoded);
        QString wrong;
        switch (got.verdict) {
        case Tokens::Verdict::Word:
        case Tokens::Verdict::WordWithoutReturns:
            if (got.begin < 0 || got.begin >= got.end || got.end > size) {
                wrong = QStringLiteral("a word at [%1, %2)").arg(got.begin).arg(got.end);
            } else {
                QByteArray kept(bytes + got.begin, int(got.end - got.begin));
                if (got.verdict == Tokens::Verdict::WordWithoutReturns)
                    kept.replace('\r', QByteArray());
                if (kept != utf8Of(word))
                    wrong = QStringLiteral("the word %1%2")
                                    .arg(QString::fromLatin1(hex(bytes + got.begin, got.end - got.begin)),
                                         got.verdict == Tokens::Verdict::Word ? QString()
                                                                              : QStringLiteral(" without returns"));
            }
            break;
        case Tokens::Verdict::NoWord:
            if (!word.isEmpty())
                wrong = QStringLiteral("no word");
            break;
        case Tokens::Verdict::Decode:
            ++decodes;
            if (!mayDecode())
                wrong = QStringLiteral("decode it");
            break;
        }
        if (!wrong.isEmpty() && mismatches.size() < 20)
            mismatches.append(QStringLiteral("token %1: got %2, expected %3")
                                      .arg(QString::fromLatin1(hex(bytes, size)), wrong,
                                           word.isEmpty() ? QStringLiteral("no word")
                                                          : QStringLiteral("the word ")
                                                           + QString::fromLatin1(hex(utf8Of(word)))));
    }
    // Fails with the mismatches, if there are any.
    void verify() const
    {
        if (!mismatches.isEmpty())
            QFAIL(qPrintable(mismatches.join(QLatin1Char('\n'))));
    }
    qint64 decodes = 0;

private:
    std::vector<char> memory = std::vector<char>(256);
    QStringList mismatches;
};

} // namespace

// Every byte, at every lane of a block of 64, among plain letters, among separators and among
// bytes beyond ASCII, classified by each classifier this processor runs as by the scalar rule.
// The block is the second of three alike, so that a classifier that mixes up its blocks fails
// too, and the three start at an odd address, as blocks of a text do.
void TestMachinery::byteMasks_data()
{
    QTest::addColumn<int>("classifier");
    const std::vector<Simd::NamedClassifier> &classifiers = Simd::byteClassifiers();
    for (std::size_t i = 0; i < classifiers.size(); ++i)
        QTest::newRow(classifiers[i].name) << int(i);
}

void TestMachinery::byteMasks()
{
    QFETCH(int, classifier);
    const Simd::ByteClassifier classify = Simd::byteClassifiers()[std::size_t(classifier)].classify;
    std::vector<char> memory(3 * 64 + 1);
    char *const blocks = memory.data() + 1;
    for (const char filler : {'x', ' ', '\xe9'}) {
        std::fill(memory.begin() + 1, memory.end(), filler);
        for (int c = 0; c <= 0xff; ++c) {
            for (int lane = 0; lane < 64; ++lane) {
                blocks[64 + lane] = char(c);
                Simd::Masks masks[3];
                classify(blocks, 3, masks);
                for (std::ptrdiff_t block = 0; block < 3; ++block) {
                    const Simd::Masks plain = Simd::scalarMasks(blocks + 64 * block, 64);
                    if (masks[block].separators != plain.separators || masks[block].suspects != plain.suspects)
                        QFAIL(qPrintable(QStringLiteral("byte %1 at lane %2 among %3: block %4")
                                                 .arg(c, 2, 16, QLatin1Char('0'))
                                                 .arg(lane)
                                                 .arg(uchar(filler), 2, 16, QLatin1Char('0'))
                                                 .arg(block)));
                }
                blocks[64 + lane] = filler;
            }
        }
    }
}

// SipHash-2-4 against the vectors of its paper (key 00 01 ... 0f, message 00 01 ...), and
// SipHash-1-3, which long words are hashed with, against CPython's, whose str and bytes hash it
// is (PYTHONHASHSEED=0 gives the key of zeros: hash(bytes(range(n))) & (2**64 - 1)).
void TestMachinery::sipHash_data()
{
    QTest::addColumn<int>("rounds"); // 24 or 13
    QTest::addColumn<bool>("zeroKey");
    QTest::addColumn<int>("length");
    QTest::addColumn<quint64>("hash");
    QTest::newRow("2-4, empty") << 24 << false << 0 << Q_UINT64_C(0x726fdb47dd0e0e31);
    QTest::newRow("2-4, 15 bytes") << 24 << false << 15 << Q_UINT64_C(0xa129ca6149be45e5);
    const QList<QPair<int, quint64>> python{{1, Q_UINT64_C(0x68a914128e01e473)},  {7, Q_UINT64_C(0x2f098ab0c751325a)},
                                            {8, Q_UINT64_C(0xead411e67ebe2eea)},  {9, Q_UINT64_C(0x75927f9d95124362)},
                                            {15, Q_UINT64_C(0xf30eb725bb91c9ea)}, {16, Q_UINT64_C(0x8972188433a5c5b7)},
                                            {17, Q_UINT64_C(0x4883c49a2c009c1d)}, {31, Q_UINT64_C(0x169739443111d49b)}};
    for (const auto &[length, hash] : python)
        QTest::addRow("1-3, %d bytes", length) << 13 << true << length << hash;
}

void TestMachinery::sipHash()
{
    QFETCH(int, rounds);
    QFETCH(bool, zeroKey);
    QFETCH(int, length);
    QFETCH(quint64, hash);
    const quint64 key[2] = {zeroKey ? 0 : Q_UINT64_C(0x0706050403020100), zeroKey ? 0 : Q_UINT64_C(0x0f0e0d0c0b0a0908)};
    // The message, and the eight readable bytes after it that the tail is read with, which must
    // not count.
    std::vector<unsigned char> bytes(std::size_t(length) + 8, 0xaa);
    for (int i = 0; i < length; ++i)
        bytes[std::size_t(i)] = (unsigned char)(i);
    const quint64 got = rounds == 24 ? ::sipHash<2, 4>(key, bytes.data(), std::size_t(length))
                                     : ::sipHash<1, 3>(key, bytes.data(), std::size_t(length));
    QCOMPARE(QString::number(got, 16), QString::number(hash, 16));
}

// A word's key is its first 16 bytes in memory order, zeros after its end, whatever the padding
// after it holds: a short word is told from another by its key alone.
void TestMachinery::wordKey()
{
    for (int length = 0; length <= shortWordLength + 8; ++length) {
        for (const int filler : paddingFillers) {
            const std::vector<char> word = paddedWord(length, filler);
            const WordKey key = ::wordKey(word.data(), length);
            char keyBytes[16];
            std::memcpy(keyBytes, &key.first, 8);
            std::memcpy(keyBytes + 8, &key.second, 8);
            QByteArray expected(word.data(), qMin(length, 16));
            expected.append(QByteArray(16 - expected.size(), '\0'));
            QVERIFY2(QByteArray(keyBytes, 16) == expected,
                     qPrintable(QStringLiteral("%1 bytes, then %2").arg(length).arg(filler)));
        }
    }
}

// A word's hash, at every length of each hash (short, pair-multiply-shift, SipHash), depends on
// all of its bytes and its length, and on nothing after it: a hash that read past the word would
// split its count, one that left out a byte or the length would let words collide at will.
void TestMachinery::wordHash()
{
    const WordKeys keys = fixedKeys();
    const auto hashOf = [&](const std::vector<char> &word, int length) {
        return hashWord(keys, word.data(), length, ::wordKey(word.data(), length));
    };
    for (int length = 0; length <= mediumWordLength + 16; ++length) {
        const QByteArray where = QByteArray::number(length) + " bytes";
        const quint64 hash = hashOf(paddedWord(length, 0), length);
        for (const int filler : paddingFillers)
            QVERIFY2(hashOf(paddedWord(length, filler), length) == hash,
                     (where + ", padding " + QByteArray::number(filler)).constData());
        for (int at = 0; at < length; ++at) {
            for (const int flip : {0x01, 0x80}) {
                std::vector<char> other = paddedWord(length, 0);
                other[std::size_t(at)] = char(other[std::size_t(at)] ^ flip);
                QVERIFY2(hashOf(other, length) != hash,
                         (where + ", byte " + QByteArray::number(at) + " changed").constData());
            }
        }
        // The same bytes and a NUL more: the same key, another word.
        QVERIFY2(hashOf(paddedWord(length, 0), length + 1) != hash, (where + ", then a NUL").constData());
    }
}

// The verdict on every token of a few pieces against the word rule applied to the text as Qt
// decodes it: the word of a token is what QString::fromUtf8 makes of it within a text (after a
// space, where a byte-order mark is a character; before the space after it, which ends a sequence
// cut short), carriage returns dropped, checked by WordRules::checkedToken and encoded again.
// A token may be left to the decoder, but not one whose bytes Qt decodes to themselves (valid
// UTF-8, noncharacters included where Qt keeps them, carriage returns anywhere): those are nearly
// all tokens of a text.
void TestMachinery::wordOfToken()
{
    VerdictCheck verdicts;
    std::string text;
    forEveryToken(bytePieces(), tokenPieces, [&](const std::string &token) {
        text.assign("a ");
        text += token;
        text += ' ';
        const QString decoded = QString::fromUtf8(text.data(), int(text.size()));
        const QStringView inText = QStringView(decoded).mid(2).chopped(1);
        QString withoutReturns;
        if (token.find('\r') != std::string::npos)
            withoutReturns = inText.toString().remove(QLatin1Char('\r'));
        const QStringView word = WordRules::checkedToken(withoutReturns.isNull() ? inText : withoutReturns);
        verdicts.check(token.data(), qsizetype(token.size()), false, word,
                       [&] { return decoded.toUtf8() != QByteArray(text.data(), int(text.size())); });
    });
    verdicts.verify();
    // The table reaches the decoder's side too.
    QVERIFY(verdicts.decodes > 0);
}

// The same for the text of a UTF-16 or UTF-32 file, encoded as encodeUtf8 writes it, with lone
// surrogates and noncharacters that stand for themselves: such a token is never left to the
// decoder.
void TestMachinery::wordOfDecodedToken()
{
    std::vector<std::u16string> pieces;
    for (const std::string &piece : bytePieces()) {
        const QString text = QString::fromUtf8(piece.data(), int(piece.size()));
        // Decoded text holds no carriage return.
        if (text.toUtf8() == QByteArray(piece.data(), int(piece.size())) && piece != "\r")
            pieces.push_back(text.toStdU16String());
    }
    for (const char16_t unit : {u'\xd800', u'\xdbff', u'\xdc00', u'\xdfff', u'\xffff'})
        pieces.emplace_back(1, unit);

    VerdictCheck verdicts;
    std::vector<char> bytes;
    forEveryToken(pieces, tokenPieces, [&](const std::u16string &token) {
        const QStringView text(token.data(), qsizetype(token.size()));
        bytes.resize(std::size_t(Tokens::utf8Bound(text.size())));
        bool lone = false;
        const qsizetype size = Tokens::encodeUtf8(text, bytes.data(), lone);
        verdicts.check(bytes.data(), size, true, WordRules::checkedToken(text), [] { return false; });
    });
    verdicts.verify();
}

// Words are written as UTF-8 once, when they are counted; the bytes are those of QString::toUtf8
// but for lone surrogates, which are written in the three bytes of their code unit so that
// distinct words stay distinct, and printed as QString::toUtf8 prints them, as '?': word by word,
// and through a block writer in the pieces of a word longer than a piece.
void TestMachinery::utf8_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // as encodeUtf8 writes them
    QTest::addColumn<bool>("lone");
    const auto addAsQt = [](const char *name, const QString &text) {
        QTest::newRow(name) << text << text.toUtf8() << false;
    };
    addAsQt("ASCII, NUL", QString::fromUtf16(u"a\0~", 3));
    addAsQt("two and three bytes", QStringLiteral("\u0080\u00e9\u07ff\u0800\ud7ff\ue000\ufeff\uffff"));
    addAsQt("surrogate pairs", QString::fromUtf16(u"\xd83d\xde00\xd800\xdc00\xdbff\xdfff", 6));
    QTest::newRow("a lone high surrogate at the end")
            << QString::fromUtf16(u"a\xd83d", 2) << QByteArray("a\xed\xa0\xbd") << true;
    QTest::newRow("a lone low surrogate first")
            << QString(QChar(0xde00)) + QLatin1Char('a') << QByteArray("\xed\xb8\x80") + 'a' << true;
    QTest::newRow("the lone surrogates at either end of each half")
            << QString::fromUtf16(u"\xd800-\xdbff-\xdc00-\xdfff", 7)
            << QByteArray("\xed\xa0\x80-\xed\xaf\xbf-\xed\xb0\x80-\xed\xbf\xbf") << true;
    QTest::newRow("two high surrogates, then a low one")
            << QString::fromUtf16(u"\xd800\xd800\xdc00", 3) << QByteArray("\xed\xa0\x80\xf0\x90\x80\x80") << true;
    QTest::newRow("a low, then a high surrogate")
            << QString::fromUtf16(u"\xdc00\xd800", 2) << QByteArray("\xed\xb0\x80\xed\xa0\x80") << true;
    QString units;
    for (int c = 0; c < 0x10000; ++c) {
        if (!QChar::isSurrogate(uint(c)))
            units += QChar(char16_t(c));
    }
    addAsQt("every code unit but the surrogates, in order", units);
    std::vector<char32_t> beyond;
    for (char32_t c = 0x10000; c <= 0x10ffff; ++c)
        beyond.push_back(c);
    addAsQt("every character beyond U+FFFF", QString::fromUcs4(beyond.data(), int(beyond.size())));
}

void TestMachinery::utf8()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, lone);
    bool loneSurrogate = false;
    const QByteArray encoded = utf8Of(text, &loneSurrogate);
    QCOMPARE(encoded, bytes);
    QCOMPARE(loneSurrogate, lone);

    const QByteArray printed = text.toUtf8();
    for (const bool loneSurrogates : {true, false}) {
        if (lone && !loneSurrogates)
            continue;
        QByteArray put(encoded.size(), '\0');
        put.resize(int(putWord(put.data(), encoded.constData(), encoded.size(), loneSurrogates) - put.constData()));
        QCOMPARE(put, printed);

        // Long enough to be appended in several pieces, cut wherever they fall in the sequences.
        const int times = 2 * int(BlockWriter::capacity) / qMax(1, int(encoded.size())) + 3;
        const QByteArray word = encoded.repeated(times);
        QBuffer device;
        device.open(QIODevice::WriteOnly);
        BlockWriter writer(device);
        writer.appendWord(word.constData(), word.size(), loneSurrogates);
        writer.flush();
        QVERIFY(!writer.failed());
        QVERIFY(device.data() == printed.repeated(times));
    }
}

QTEST_APPLESS_MAIN(TestMachinery)
#include "tst_machinery.moc"
