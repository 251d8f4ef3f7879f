// The building blocks that the counting rests on, whose faults a count would not always show: the
// SSE2 and AVX2 word masks against the scalar rule, the key of a narrow word from its bytes, what the
// word hashes read, SipHash against reference vectors (a broken round keeps every count right and
// silently loses the flood resistance), the UTF-8 writer and the decoder of a token's bytes
// against Qt's.

#include "counting/report/blockwriter.h"
#include "counting/scan/decoding.h"
#include "counting/tally/tally.h"
#include "counting/tally/wordhash.h"
#include "counting/scan/wordscan.h"

#include <QString>
#include <QtTest>

#include <vector>

class TestMachinery : public QObject {
    Q_OBJECT

private slots:
    void wordMasks_data();
    void wordMasks();
    void byteMasks_data();
    void byteMasks();
    void sipHash_data();
    void sipHash();
    void narrowKeys();
    void wordHash();
    void utf8_data();
    void utf8();
    void tokenBytes_data();
    void tokenBytes();
    void tokenBytesEveryCharacter();
};

namespace {

// The first code unit (or byte) of from to to, at some lane of a block of 64 among plain
// letters or among separators, that fast(block) classifies other than the scalar rule, or
// nothing if there is none.
template <typename Unit, typename Fast>
QString maskMismatch(int from, int to, Unit letter, Unit separator, Fast &&fast)
{
    for (const Unit filler : {letter, separator}) {
        Unit block[64];
        std::fill(std::begin(block), std::end(block), filler);
        for (int c = from; c <= to; ++c) {
            for (int lane = 0; lane < 64; ++lane) {
                block[lane] = Unit(c);
                const WordScan::Masks masks = fast(block);
                const WordScan::Masks plain = WordScan::scalarMasks(block, 64);
                if (masks.separators != plain.separators || masks.specials != plain.specials)
                    return QStringLiteral("%1 at lane %2").arg(c, 4, 16, QLatin1Char('0')).arg(lane);
                block[lane] = filler;
            }
        }
    }
    return QString();
}

// What the bytes of a token decode to within a text decoded whole, as Qt decodes it, carriage
// returns dropped.
QString tokenInText(const QByteArray &token)
{
    // With the size given: Qt 5's QString::fromUtf8(QByteArray) ends at a NUL.
    const QByteArray bytes = "a " + token + " b";
    QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    text.remove(QLatin1Char('\r'));
    return text.mid(2, text.size() - 4);
}

// The decoded token; plain tells whether it needs no check. Bytes that would decode follow the
// separator after it, where the decoder reads blocks but must decode nothing.
QString decodedToken(const QByteArray &token, bool &plain)
{
    const QByteArray readable = token + ' ' + QByteArray("\xd0\xb0" "ab").repeated(8);
    std::vector<char16_t> units(std::size_t(token.size()) + 16);
    const qsizetype written =
            Decoding::decodeToken(readable.constData(), token.size(), readable.size(), units.data(), plain);
    if (written < 0) // a comma, in the bytes and so in the text
        return token.contains(',') ? tokenInText(token) : QStringLiteral("(no comma, yet rejected)");
    // Not QString::fromUtf16, which takes a mark at the start for the byte order.
    return QString(reinterpret_cast<const QChar *>(units.data()), int(written));
}

} // namespace

// Every code unit of a class, at every lane of a block of 64, among plain letters and among
// separators, classified by the SIMD path as by the scalar rule.
void TestMachinery::wordMasks_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("ASCII controls, tab to carriage return among them") << 0x00 << 0x1f;
    QTest::newRow("ASCII printable: space, comma") << 0x20 << 0x7f;
    QTest::newRow("Latin-1, no-break space") << 0x80 << 0xff;
    QTest::newRow("the rest of the BMP below the surrogates") << 0x100 << 0xd7ff;
    QTest::newRow("surrogates") << 0xd800 << 0xdfff;
    QTest::newRow("private use to U+FFFF") << 0xe000 << 0xffff;
}

void TestMachinery::wordMasks()
{
    QFETCH(int, from);
    QFETCH(int, to);
    const QString wrong =
            maskMismatch(from, to, u'x', u' ', [](const char16_t *block) { return WordScan::masksOf(block, 64); });
    if (!wrong.isEmpty())
        QFAIL(qPrintable(wrong));
}

// Every byte, at every lane of a block of 64, among plain letters and among separators,
// classified by each classifier this processor runs as by the scalar rule, the block being the
// second of three alike, so that a classifier that mixes up its blocks fails too.
void TestMachinery::byteMasks_data()
{
    QTest::addColumn<int>("classifier");
    const std::vector<WordScan::NamedClassifier> &classifiers = WordScan::byteClassifiers();
    for (std::size_t i = 0; i < classifiers.size(); ++i)
        QTest::newRow(classifiers[i].name) << int(i);
}

void TestMachinery::byteMasks()
{
    QFETCH(int, classifier);
    const WordScan::ByteClassifier classify = WordScan::byteClassifiers()[std::size_t(classifier)].classify;
    const QString wrong = maskMismatch(0, 0xff, 'x', ' ', [classify](const char *block) {
        char blocks[3 * 64];
        for (std::size_t i = 0; i < 3; ++i)
            std::copy(block, block + 64, blocks + 64 * i);
        WordScan::Masks masks[3];
        classify(blocks, 3, masks);
        return masks[1];
    });
    if (!wrong.isEmpty())
        QFAIL(qPrintable(wrong));
}

// SipHash-2-4 against the vectors of its paper (key 00 01 ... 0f, message 00 01 ...), and
// SipHash-1-3, which words are hashed with, against CPython's, whose str and bytes hash it is
// (PYTHONHASHSEED=0 gives the key of zeros: hash(bytes(range(n))) & (2**64 - 1)).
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
                                     : sipHash13(key, bytes.data(), std::size_t(length));
    QCOMPARE(QString::number(got, 16), QString::number(hash, 16));
}

// A narrow word has one key whether it is keyed from the file's bytes (in registers, for up to a
// block of them) or from its code units, whatever follows it; a word with a code unit beyond
// U+00FF anywhere in it is not narrow, and one only after its end does not count.
void TestMachinery::narrowKeys()
{
    for (const char after : {'\0', 'x', '\xff'}) {
        for (int length = 1; length <= narrowWordLength; ++length) {
            const QByteArray where = QByteArray::number(length) + " bytes, then " + QByteArray::number(uchar(after));
            QByteArray bytes(narrowPadding, after);
            std::vector<char16_t> units(std::size_t(narrowPadding), static_cast<char16_t>(uchar(after)));
            for (int i = 0; i < length; ++i) {
                bytes[i] = char(i == length - 1 ? 0xe9 : 'a' + i);
                units[std::size_t(i)] = char16_t(uchar(bytes[i]));
            }
            ShortKey fromUnits{};
            QVERIFY2(narrowKey(units.data(), length, fromUnits), where.constData());
            QVERIFY2(narrowKey(bytes.constData(), length) == fromUnits, where.constData());
            if (length <= 16)
                QVERIFY2(narrowKey16(bytes.constData(), length) == fromUnits, where.constData());
            ShortKey other{};
            for (int at = 0; at < length; ++at) {
                std::vector<char16_t> wide = units;
                wide[std::size_t(at)] = u'\u0100';
                QVERIFY2(!narrowKey(wide.data(), length, other), where.constData());
            }
            units[std::size_t(length)] = u'\u0100';
            QVERIFY2(narrowKey(units.data(), length, other) && other == fromUnits, where.constData());
        }
    }
}

// A word's hash, at every length of each hash (narrow, short, multiply-shift, SipHash), depends on
// all of its code units and on nothing after them: a hash that read past the word would split its
// count, one that left out its last code unit would let words collide at will.
void TestMachinery::wordHash()
{
    const WordKeys keys = WordKeys::random();
    for (const char16_t first : {u'a', u'\u0100'}) {
        for (int length = 1; length <= mediumWordLength + 8; ++length) {
            const auto hashOf = [&](char16_t last, char16_t after) {
                std::vector<char16_t> units(std::size_t(length + wordPadding), after);
                for (int i = 0; i < length; ++i)
                    units[std::size_t(i)] = char16_t(u'a' + i % 26);
                units[0] = first;
                units[std::size_t(length - 1)] = last;
                const PendingWord word = pendingWord(keys, units.data(), length);
                return std::pair{word.tag, word.shape};
            };
            const QByteArray where = QByteArray::number(length) + " code units, the first " + QByteArray::number(int(first));
            QVERIFY2(hashOf(u'x', u'\0') == hashOf(u'x', u'y'), where.constData());
            QVERIFY2(hashOf(u'x', u'\0') == hashOf(u'x', u'\xffff'), where.constData());
            QVERIFY2(hashOf(u'x', u'\0') != hashOf(u'z', u'\0'), where.constData());
        }
    }
}

// The words of a listing are encoded straight into its blocks; the bytes must be those of
// QString::toUtf8, lone surrogates included.
void TestMachinery::utf8_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII, NUL") << QString::fromUtf16(u"a\0~", 3);
    QTest::newRow("two and three bytes") << QStringLiteral("\u00e9\u07ff\u0800\ud7ff\ue000\ufeff\uffff");
    QTest::newRow("a pair") << QString::fromUtf16(u"\xd83d\xde00", 2);
    QTest::newRow("a lone high surrogate at the end") << QString::fromUtf16(u"a\xd83d", 2);
    QTest::newRow("a lone low surrogate") << QString::fromUtf16(u"\xde00" "a", 2);
    QTest::newRow("two high surrogates, then a low one") << QString::fromUtf16(u"\xd800\xd800\xdc00", 3);
    QTest::newRow("a low, then a high surrogate") << QString::fromUtf16(u"\xdc00\xd800", 2);
    for (int at = 0; at < 17; ++at) {
        QString ascii = QStringLiteral("abcdefghijklmnopq");
        ascii[at] = QChar(0xe9);
        QTest::addRow("ASCII with one letter beyond it at %d", at) << ascii;
    }
    QString every;
    for (int c = 0; c < 0x10000; ++c)
        every += QChar(char16_t(c));
    QTest::newRow("every code unit in order") << every;
}

void TestMachinery::utf8()
{
    QFETCH(QString, text);
    QByteArray bytes(int(utf8Bound(text)), '\0');
    bytes.resize(int(putUtf8(bytes.data(), text) - bytes.constData()));
    QCOMPARE(bytes, text.toUtf8());
}

// The bytes of a token decode as they do within the whole text: valid sequences here, the rest
// the exact way, which must see the separator after a sequence cut short.
void TestMachinery::tokenBytes_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::newRow("carriage returns") << QByteArray("\rca\rf\xc3\xa9\r");
    QTest::newRow("a mark inside") << QByteArray("a\xef\xbb\xbf" "b");
    QTest::newRow("a mark first") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf" "b");
    QTest::newRow("cut short at the end") << QByteArray("caf\xc3");
    QTest::newRow("three bytes cut short") << QByteArray("\xe2\x82");
    QTest::newRow("four bytes cut short") << QByteArray("\xf0\x9f\x98");
    QTest::newRow("a lone continuation") << QByteArray("a\x80" "b");
    QTest::newRow("overlong") << QByteArray("\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf");
    QTest::newRow("a surrogate") << QByteArray("\xed\xa0\x80\xed\xbf\xbf");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80\xf5\x80\x80\x80");
    QTest::newRow("bytes never in UTF-8") << QByteArray("\xfe\xff");
    QTest::newRow("noncharacters") << QByteArray("\xef\xb7\x90\xef\xbf\xbe\xf0\x9f\xbf\xbf");
    QTest::newRow("valid, then invalid") << QByteArray("\xc3\xa9\xff\xc3\xa9");
    // Runs long enough to be decoded a block at a time, broken at every kind of byte.
    const QByteArray cyrillic = QByteArray("\xd0\xbf\xd1\x80\xd0\xb8").repeated(4); // 12 letters
    QTest::newRow("two-byte run") << cyrillic;
    QTest::newRow("two-byte run, then ASCII") << cyrillic + "abc";
    QTest::newRow("ASCII run, then two bytes") << QByteArray("https://example.org/\xd0\xbf");
    QTest::newRow("ASCII run, a tab inside") << QByteArray("abcdefgh\tijklmnopq");
    QTest::newRow("ASCII run, a carriage return inside") << QByteArray("abcdefgh\rijklmnopqrs\r");
    QTest::newRow("two-byte run, a no-break space inside") << cyrillic + "\xc2\xa0" + cyrillic;
    QTest::newRow("two-byte run, U+0085 last") << cyrillic + "\xc2\x85";
    QTest::newRow("two-byte run, an overlong pair inside") << cyrillic + "\xc1\xbf" + cyrillic;
    QTest::newRow("two-byte run, a lone lead inside") << cyrillic + "\xd0" "a" + cyrillic;
    QTest::newRow("two-byte run, cut short at the end") << cyrillic + "\xd0";
    QTest::newRow("two-byte run, three bytes inside") << cyrillic + "\xe2\x82\xac" + cyrillic;
    QTest::newRow("a comma after a run") << cyrillic + "," + cyrillic;
    QTest::newRow("a comma after an invalid byte") << QByteArray("\xff,");
}

void TestMachinery::tokenBytes()
{
    QFETCH(QByteArray, token);
    bool plain = true;
    QCOMPARE(decodedToken(token, plain), tokenInText(token));
}

// Every character but the separators, alone and between letters, decodes as Qt decodes it; a
// token said to be plain is a word as it stands.
void TestMachinery::tokenBytesEveryCharacter()
{
    for (char32_t c = 0; c <= 0x10ffff; ++c) {
        if (c == U' ' || c == U'\n' || (c >= 0xd800 && c <= 0xdfff))
            continue;
        const QByteArray character = QString::fromUcs4(&c, 1).toUtf8();
        // Alone, between letters, and in runs long enough for blocks.
        for (const QByteArray &token : {character, "x" + character + "y", character.repeated(9),
                                        QByteArray(17, 'x') + character + "y"}) {
            bool plain = false;
            const QString decoded = decodedToken(token, plain);
            if (decoded != tokenInText(token) || (plain && WordRules::checkedToken(decoded) != decoded))
                QFAIL(qPrintable(QStringLiteral("U+%1").arg(quint32(c), 4, 16, QLatin1Char('0'))));
        }
    }
}

QTEST_APPLESS_MAIN(TestMachinery)
#include "tst_machinery.moc"
