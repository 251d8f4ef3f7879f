// The word order of the alphabetical listing, for words kept as their UTF-8 bytes: sortWords
// against std::sort with std::lexicographical_compare over the words' UTF-16 code units, and
// lessByCodeUnits against QString's comparison.

#include "counting/report/wordorder.h"
#include "counting/scan/tokens.h"

#include <QtTest>

#include <algorithm>
#include <random>
#include <set>
#include <string>

namespace {

using Words = std::vector<std::u16string>;

// The words in an order of their own (a fixed shuffle), far from sorted.
Words shuffled(Words words)
{
    std::shuffle(words.begin(), words.end(), std::mt19937(20260101));
    return words;
}

// The distinct ones of words, shuffled.
Words distinct(const Words &words)
{
    const std::set<std::u16string> set(words.begin(), words.end());
    return shuffled(Words(set.begin(), set.end()));
}

// count distinct words prefix + what number(i) gives for i from 0.
template <typename Number>
Words numbered(const std::u16string &prefix, int count, const Number &number)
{
    Words words;
    for (int i = 0; i < count; ++i)
        words.push_back(prefix + number(i));
    return shuffled(words);
}

std::u16string digits(int value, int width)
{
    std::u16string text(std::size_t(width), u'0');
    for (int i = width - 1; i >= 0 && value > 0; --i, value /= 10)
        text[std::size_t(i)] = char16_t(u'0' + value % 10);
    return text;
}

// An ISO 8601 time stamp, a second apart for each i.
std::u16string timestamp(int i)
{
    return u"2024-05-" + digits(1 + i / 86400, 2) + u"T" + digits(i / 3600 % 24, 2) + u":" + digits(i / 60 % 60, 2)
            + u":" + digits(i % 60, 2) + u"Z";
}

// The characters of a text, a surrogate pair as one.
Words charactersOf(const std::u16string &text)
{
    Words characters;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool pair = i + 1 < text.size() && QChar::isHighSurrogate(text[i]) && QChar::isLowSurrogate(text[i + 1]);
        characters.push_back(text.substr(i, pair ? 2 : 1));
        i += pair ? 1 : 0;
    }
    return characters;
}

// count random words of 0 to maxLength characters from alphabet.
Words randomWords(int count, int maxLength, const std::u16string &alphabet, unsigned seed)
{
    const Words characters = charactersOf(alphabet);
    std::mt19937 random(seed);
    std::set<std::u16string> words;
    while (int(words.size()) < count) {
        std::u16string word;
        for (int length = int(random() % unsigned(maxLength + 1)); length > 0; --length)
            word += characters[random() % characters.size()];
        words.insert(word);
    }
    return shuffled(Words(words.begin(), words.end()));
}

// Each word with a suffix taken from those of another set, so that many share long prefixes.
Words crossed(const Words &stems, const Words &suffixes)
{
    Words words;
    for (const std::u16string &stem : stems) {
        for (const std::u16string &suffix : suffixes)
            words.push_back(stem + suffix);
    }
    return distinct(words);
}

// The bytes as hex pairs, the first few of them, for messages.
QString hex(const std::string &bytes)
{
    return QString::fromLatin1(QByteArray(bytes.data(), int(qMin<std::size_t>(bytes.size(), 40))).toHex(' '));
}

// The word as a tally keeps it; lone tells whether it holds a lone surrogate.
std::string utf8Of(const std::u16string &word, bool &lone)
{
    std::string bytes(std::size_t(Tokens::utf8Bound(qsizetype(word.size()))), '\0');
    bytes.resize(std::size_t(Tokens::encodeUtf8(QStringView(word.data(), qsizetype(word.size())), bytes.data(), lone)));
    return bytes;
}

// Rows of words sorted on each of these numbers of threads, with the order that std::sort gives
// them by std::lexicographical_compare: the numbers in words of the words in that order.
void addRows(const char *name, const Words &words, std::initializer_list<int> threads)
{
    std::vector<quint32> expected(words.size());
    for (quint32 i = 0; i < expected.size(); ++i)
        expected[i] = i;
    std::sort(expected.begin(), expected.end(), [&](quint32 a, quint32 b) {
        return std::lexicographical_compare(words[a].begin(), words[a].end(), words[b].begin(), words[b].end());
    });
    const QList<quint32> order(expected.begin(), expected.end());
    for (const int count : threads) {
        if (threads.size() == 1)
            QTest::newRow(name) << words << count << order;
        else
            QTest::addRow("%s, %d threads", name, count) << words << count << order;
    }
}

// Code points of each class that the order treats apart, the first and last of each among them.
Words codePoints()
{
    const std::vector<Words> classes{
            {std::u16string(1, u'\0')},
            {u"\x01", u"A", u"\x7f"}, // ASCII
            {u"\u0080", u"\u03a9", u"\u07ff"}, // two bytes
            {u"\u0800", u"\u4e2d", u"\ud7ff"}, // three bytes, before the surrogates
            {u"\ue000", u"\ufeff", u"\uffff"}, // three bytes, after them
            {u"\U00010000", u"\U0001f600", u"\U0010ffff"}, // four bytes, a surrogate pair
            {u"\xd800", u"\xdbff"}, // lone high surrogates
            {u"\xdc00", u"\xdfff"}, // lone low surrogates
    };
    Words codePoints;
    for (const Words &codePointClass : classes)
        codePoints.insert(codePoints.end(), codePointClass.begin(), codePointClass.end());
    return codePoints;
}

} // namespace

Q_DECLARE_METATYPE(Words)

class TestWordOrder : public QObject {
    Q_OBJECT

private slots:
    void lessByCodeUnits_data();
    void lessByCodeUnits();
    void sortWords_data();
    void sortWords();
};

// Every pair of code points of every pair of classes, alone, one after the other (a high and a
// low surrogate make a pair then) and each after the other alone, after a shared prefix, compared
// as QString compares them: by their UTF-16 code units.
void TestWordOrder::lessByCodeUnits_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::newRow("no prefix") << QString();
    QTest::newRow("a URL") << QStringLiteral("https://example.org/wiki/");
    QString everyClass;
    for (const std::u16string &c : codePoints())
        everyClass += QString::fromStdU16String(c);
    QTest::newRow("1,000 code units of every class") << everyClass.repeated(1000 / everyClass.size() + 1).left(1000);
}

void TestWordOrder::lessByCodeUnits()
{
    QFETCH(QString, prefix);
    std::vector<QString> texts;
    for (const std::u16string &c : codePoints())
        texts.push_back(prefix + QString::fromStdU16String(c));
    const std::size_t single = texts.size();
    for (std::size_t i = 0; i < single; ++i) {
        for (std::size_t j = 0; j < single; ++j)
            texts.push_back(texts[i] + texts[j].mid(prefix.size()));
    }
    texts.push_back(prefix);
    std::vector<std::string> bytes;
    for (const QString &text : texts) {
        bool lone = false;
        bytes.push_back(utf8Of(text.toStdU16String(), lone));
    }
    // The code units of a text after the prefix, for messages.
    const auto units = [&](const QString &text) {
        QStringList hex;
        for (const QChar c : text.mid(prefix.size()))
            hex.append(QString::number(c.unicode(), 16));
        return hex.join(QLatin1Char(' '));
    };
    for (std::size_t a = 0; a < texts.size(); ++a) {
        for (std::size_t b = 0; b < texts.size(); ++b) {
            const bool less = ::lessByCodeUnits(bytes[a].data(), bytes[a].size(), bytes[b].data(), bytes[b].size());
            if (less != (texts[a] < texts[b]))
                QFAIL(qPrintable(QStringLiteral("the prefix, then %1, taken for %2 than the prefix, then %3")
                                         .arg(units(texts[a]),
                                              less ? QStringLiteral("less") : QStringLiteral("not less"),
                                              units(texts[b]))));
        }
    }
}

void TestWordOrder::sortWords_data()
{
    QTest::addColumn<Words>("words");
    QTest::addColumn<int>("threads");
    QTest::addColumn<QList<quint32>>("order");

    const std::u16string cjk = u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341\u767e\u5343";
    const std::u16string nul(1, u'\0');
    // Characters of every length in UTF-8, those whose lead bytes the order takes apart among them.
    const std::u16string everyLength = u"a\u00e9\u4e2d\ue000\uffff\U00010000\U0001f600\U0010ffff";

    addRows("empty", Words(), {1});
    addRows("one word", {u"word"}, {1});
    addRows("the empty word", shuffled({u"", u"b", u"a"}), {1});
    addRows("two words", {u"b", u"a"}, {1});
    Words chain;
    for (int length = 0; length <= 40; ++length)
        chain.push_back(std::u16string(std::size_t(length), u'a'));
    chain.push_back(u"b");
    chain.push_back(u"aab");
    addRows("prefixes of each other", shuffled(chain), {1});
    Words nuls{u"a", u"", nul, nul + nul, u"b"};
    for (int length = 1; length <= 17; ++length)
        nuls.push_back(u"a" + std::u16string(std::size_t(length), u'\0'));
    nuls.push_back(u"a" + nul + u"b");
    nuls.push_back(u"a" + nul + nul + nul + u"\x01");
    nuls.push_back(u"abc" + nul);
    nuls.push_back(u"abcd" + nul);
    nuls.push_back(std::u16string(15, u'a') + nul + u"a");
    nuls.push_back(std::u16string(16, u'a') + nul);
    addRows("NULs, and words that end in them", shuffled(nuls), {1});
    // UTF-16 order, not code point order: U+10000 (D800 DC00) comes before U+E000.
    addRows("U+E000 to U+FFFF beside characters beyond",
            shuffled({u"\ud7ff", u"\U00010000", u"\U00010000x", u"\U0010ffff", u"\U0010fffd", u"\ue000", u"\ufffd",
                      u"\uffff", u"\uffff\uffff", u"\uffff\uffff\uffff\uffff", u"\uffff\uffff\uffff\uffff\uffff",
                      u"\uffff\uffff\uffff\ufffe\uffff", u"\ue000\U00010000", u"\U00010000\ue000", u"\u007f", u"\u0080",
                      u"\u07ff", u"\u0800"}),
            {1});
    addRows("lone surrogates among them",
            shuffled({u"\ud7ff", u"\xd800", u"\xd800x", u"\xd800\xdc00", u"\U00010000x", u"\xdbff\xdfff", u"\xdbff",
                      u"\xdc00", u"\xdfff", u"\xdc00\xd800", u"\ue000", u"\uffff", u"a\xdc00", u"a\U00010000",
                      u"a\ue000", u"a", u""}),
            {1});
    // Each such character at every place of the keys the sort compares, and in the bytes after.
    Words placed;
    for (int length = 0; length <= 40; ++length) {
        for (const std::u16string &c : charactersOf(everyLength)) {
            placed.push_back(std::u16string(std::size_t(length), u'a') + c);
            placed.push_back(std::u16string(std::size_t(length), u'a') + c + u"b");
        }
    }
    addRows("characters of every length at every place", shuffled(placed), {1});
    // A few words that agree in more bytes than a key holds and differ after them, where they are
    // compared byte by byte.
    for (const int shared : {15, 16, 17, 31, 32, 33}) {
        const std::u16string prefix(std::size_t(shared), u'a');
        addRows(qPrintable(QStringLiteral("a few words that differ after %1 bytes").arg(shared)),
                shuffled({prefix + u"\uffff", prefix + u"\U00010000", prefix + u"\uf000x", prefix + u"\ue000",
                          prefix + u"\U0010ffff", prefix + nul, prefix, u"b"}),
                {1});
    }
    // Around the size of the ranges sorted by insertion, and of those whose pivot is a median of three.
    for (const int size : {15, 16, 17, 18, 31, 32, 33, 127, 128, 129}) {
        addRows(qPrintable(QStringLiteral("%1 random words").arg(size)),
                randomWords(size, 6, u"ab" + nul + u"\uffff\U00010000", unsigned(size)), {1});
        addRows(qPrintable(QStringLiteral("%1 words sharing a prefix").arg(size)),
                numbered(u"prefix", size, [](int i) { return digits(i, 3); }), {1});
    }

    // Large enough to be sorted on several threads.
    const auto cjkPair = [](int i) { return std::u16string{char16_t(0x4e00 + i / 700), char16_t(0x4e00 + i % 700)}; };
    addRows("URLs", numbered(u"https://example.org/", 100000, cjkPair), {1, 8});
    // A private use character or one beyond U+FFFF after the shared part, where the keys read
    // their second half.
    const auto privateOrBeyond = [](int i) {
        const char32_t c = i % 2 ? 0xe000 + char32_t(i / 2 % 600) : 0x10000 + char32_t(i / 2 % 600);
        return QString::fromUcs4(&c, 1).toStdU16String() + digits(i / 1200, 3);
    };
    addRows("URLs with letters beyond U+FFFF and private ones",
            numbered(u"https://example.org/", 100000, privateOrBeyond), {1, 8});
    addRows("ids", numbered(u"user_", 100000, [](int i) { return digits(i, 6); }), {1, 8});
    addRows("time stamps", numbered(u"", 100000, timestamp), {1, 8});
    addRows("random words", randomWords(200000, 12, u"abcdefghijklmnopqrstuvwxyz" + nul + everyLength + cjk, 7),
            {1, 8});
    addRows("random words, lone surrogates among them",
            randomWords(100000, 8, u"ab" + nul + u"\xdc00\xdfff\xd800\xdbff" + everyLength, 23), {1});
    addRows("few letters, long words", randomWords(50000, 200, u"ab", 11), {1, 8});
    addRows("a 1000-unit prefix",
            numbered(std::u16string(1000, u'x'), 40000, [](int i) { return i == 0 ? std::u16string() : digits(i, 5); }),
            {1, 8});
    // Most words in the middle part of a partition, some on either side of it, in ranges large
    // enough to be partitioned on several threads.
    Words mostlyOneKey = numbered(u"aaaaaaaa", 150000, [](int i) { return digits(i, 6); });
    for (const std::u16string &word : randomWords(30000, 10, u"abz", 19))
        mostlyOneKey.push_back(word);
    addRows("most words sharing their first eight code units", distinct(mostlyOneKey), {1, 3, 8});
    addRows("shared prefixes at many depths",
            crossed(randomWords(300, 40, u"ab\U00010000", 13), randomWords(300, 8, u"ab\uffff" + nul, 17)), {1, 8});

    addRows("words of a megabyte",
            shuffled({std::u16string(1 << 20, u'm'), std::u16string(1 << 20, u'm') + u"a",
                      std::u16string((1 << 20) - 1, u'm') + u"a", std::u16string(1 << 20, u'm') + nul, u"m"}),
            {4});
    Words deep;
    for (int length = 0; length <= 3000; ++length)
        deep.push_back(std::u16string(std::size_t(length), u'z') + (length % 2 ? u"y" : u""));
    addRows("one word more at every depth", shuffled(deep), {8});
}

// The words as a tally keeps them, sorted as the listing sorts them: by their bytes where no
// word holds a lone surrogate, and by their code units (the way for words that hold one) always.
void TestWordOrder::sortWords()
{
    QFETCH(Words, words);
    QFETCH(int, threads);
    QFETCH(QList<quint32>, order);

    bool lone = false;
    std::vector<std::string> bytes;
    for (const std::u16string &word : words)
        bytes.push_back(utf8Of(word, lone));
    for (const bool loneSurrogates : {false, true}) {
        if (lone && !loneSurrogates)
            continue;
        std::vector<WordRef> refs;
        refs.reserve(bytes.size());
        for (const std::string &word : bytes)
            refs.push_back({word.data(), quint32(word.size()), quint32(refs.size())});
        ::sortWords(refs.data(), refs.size(), threads, loneSurrogates);

        QList<quint32> sorted;
        for (const WordRef &ref : refs) {
            sorted.append(ref.record);
            // The entry still names its own word.
            QVERIFY(ref.bytes == bytes[ref.record].data() && ref.length == bytes[ref.record].size());
        }
        const auto wrong = std::mismatch(sorted.begin(), sorted.end(), order.begin());
        if (wrong.first != sorted.end())
            QFAIL(qPrintable(QStringLiteral("sorted by %1: word %2 is %3, not %4")
                                     .arg(loneSurrogates ? QStringLiteral("code units") : QStringLiteral("bytes"))
                                     .arg(wrong.first - sorted.begin())
                                     .arg(hex(bytes[*wrong.first]), hex(bytes[*wrong.second]))));
    }
}

QTEST_APPLESS_MAIN(TestWordOrder)
#include "tst_wordorder.moc"
