// The word order of the alphabetical listing, checked against std::sort with
// std::lexicographical_compare over the words' UTF-16 code units.

#include "counting/report/wordorder.h"

#include <QtTest>

#include <algorithm>
#include <random>
#include <set>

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

// count random words of 0 to maxLength code units from alphabet.
Words randomWords(int count, int maxLength, const std::u16string &alphabet, unsigned seed)
{
    std::mt19937 random(seed);
    std::set<std::u16string> words;
    while (int(words.size()) < count) {
        std::u16string word(std::size_t(random() % unsigned(maxLength + 1)), u' ');
        for (char16_t &unit : word)
            unit = alphabet[random() % alphabet.size()];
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

} // namespace

Q_DECLARE_METATYPE(Words)

class TestWordOrder : public QObject {
    Q_OBJECT

private slots:
    void sortWords_data();
    void sortWords();
};

void TestWordOrder::sortWords_data()
{
    QTest::addColumn<Words>("words");
    QTest::addColumn<int>("threads");
    QTest::addColumn<QList<quint32>>("order");

    const std::u16string cjk = u"\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341\u767e\u5343";
    const std::u16string nul(1, u'\0');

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
    for (int length = 1; length <= 9; ++length)
        nuls.push_back(u"a" + std::u16string(std::size_t(length), u'\0'));
    nuls.push_back(u"a" + nul + u"b");
    nuls.push_back(u"a" + nul + nul + nul + u"\x01");
    nuls.push_back(u"abc" + nul);
    nuls.push_back(u"abcd" + nul);
    addRows("NULs, and words that end in them", shuffled(nuls), {1});
    // UTF-16 order, not code point order: U+10000 (D800 DC00) comes before U+E000.
    addRows("code units from U+D800 on",
            shuffled({u"\ud7ff", u"\xd800", u"\xd800\xdc00", u"\U00010000x", u"\xdbff\xdfff", u"\xdc00", u"\ue000",
                      u"\ufffd", u"\uffff", u"\uffff\uffff", u"\uffff\uffff\uffff\uffff", u"\uffff\uffff\uffff\uffff\uffff",
                      u"\uffff\uffff\uffff\ufffe\uffff", u"\u007f", u"\u0080", u"\U0010fffd"}),
            {1});
    // Around the size of the ranges sorted by insertion, and of those whose pivot is a median of three.
    for (const int size : {15, 16, 17, 18, 31, 32, 33, 127, 128, 129}) {
        addRows(qPrintable(QStringLiteral("%1 random words").arg(size)),
                randomWords(size, 6, u"ab" + nul + u"\uffff", unsigned(size)), {1});
        addRows(qPrintable(QStringLiteral("%1 words sharing a prefix").arg(size)),
                numbered(u"prefix", size, [](int i) { return digits(i, 3); }), {1});
    }

    // Large enough to be sorted on several threads.
    const auto cjkPair = [](int i) { return std::u16string{char16_t(0x4e00 + i / 700), char16_t(0x4e00 + i % 700)}; };
    addRows("URLs", numbered(u"https://example.org/", 100000, cjkPair), {1, 8});
    addRows("ids", numbered(u"user_", 100000, [](int i) { return digits(i, 6); }), {1, 8});
    addRows("time stamps", numbered(u"", 100000, timestamp), {1, 8});
    addRows("random words", randomWords(200000, 12, u"abcdefghijklmnopqrstuvwxyz" + nul + u"\xd800\ue000\uffff" + cjk, 7),
            {1, 8});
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
            crossed(randomWords(300, 40, u"ab", 13), randomWords(300, 8, u"ab" + nul, 17)), {1, 8});

    addRows("words of a megabyte",
            shuffled({std::u16string(1 << 20, u'm'), std::u16string(1 << 20, u'm') + u"a",
                      std::u16string((1 << 20) - 1, u'm') + u"a", std::u16string(1 << 20, u'm') + nul, u"m"}),
            {4});
    Words deep;
    for (int length = 0; length <= 3000; ++length)
        deep.push_back(std::u16string(std::size_t(length), u'z') + (length % 2 ? u"y" : u""));
    addRows("one word more at every depth", shuffled(deep), {8});
}

void TestWordOrder::sortWords()
{
    QFETCH(Words, words);
    QFETCH(int, threads);
    QFETCH(QList<quint32>, order);

    std::vector<WordRef> refs;
    for (const std::u16string &word : words)
        refs.push_back({word.data(), quint32(word.size()), quint32(refs.size())});
    ::sortWords(refs.data(), refs.size(), threads);

    QList<quint32> sorted;
    for (const WordRef &ref : refs) {
        sorted.append(ref.record);
        // The entry still names its own word.
        QVERIFY(ref.units == words[ref.record].data() && ref.length == words[ref.record].size());
    }
    QCOMPARE(sorted, order);
}

QTEST_APPLESS_MAIN(TestWordOrder)
#include "tst_wordorder.moc"
