// The parallel introsort, element for element against std::sort: elements are a key and their
// first position, compared by the key alone, so that the order of ties shows.

#include "counting/base/introsort.h"

#include <QtTest>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

struct Element {
    qint64 key;
    quint32 position;
};

// The ranking's order: larger keys first, equal keys unordered.
bool rankedBefore(const Element &a, const Element &b)
{
    return a.key > b.key;
}

enum class Shape { Equal, TwoValues, FewDistinct, Sorted, Reversed, OrganPipe, Sawtooth, Random, Zipf, Killer };

// Keys that make std::sort's median-of-three steps split off a few elements each time, found by
// McIlroy's adversary ("A killer adversary for quicksort", 1999): std::sort runs on keys that
// are fixed only when a comparison needs them, each one fixed as low as it can be.
std::vector<qint64> killerKeys(std::size_t size)
{
    const qint64 gas = qint64(size); // not yet fixed: greater than every fixed key
    std::vector<qint64> keys(size, gas);
    qint64 fixed = 0;
    std::size_t candidate = 0;
    std::vector<std::size_t> order(size);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        if (keys[x] == gas && keys[y] == gas)
            keys[x == candidate ? x : y] = fixed++;
        if (keys[x] == gas)
            candidate = x;
        else if (keys[y] == gas)
            candidate = y;
        return keys[x] < keys[y];
    });
    for (qint64 &key : keys) {
        if (key == gas)
            key = fixed++;
    }
    for (qint64 &key : keys)
        key = gas - key; // for rankedBefore, which puts larger keys first
    return keys;
}

std::vector<Element> elements(Shape shape, std::size_t size)
{
    std::mt19937_64 random(size * 31 + std::size_t(shape));
    std::vector<qint64> keys(size);
    for (std::size_t i = 0; i < size; ++i) {
        switch (shape) {
        case Shape::Equal: keys[i] = 1; break;
        case Shape::TwoValues: keys[i] = qint64(random() % 2); break;
        case Shape::FewDistinct: keys[i] = qint64(random() % 7); break;
        case Shape::Sorted: keys[i] = qint64(i); break;
        case Shape::Reversed: keys[i] = qint64(size - i); break;
        case Shape::OrganPipe: keys[i] = qint64(std::min(i, size - 1 - i)); break;
        case Shape::Sawtooth: keys[i] = qint64(i % 61); break;
        case Shape::Random: keys[i] = qint64(random() >> 1); break;
        // A word's count against its place in the alphabetical order: the word of rank r (in no
        // order of the alphabet) occurs size / (8 r) times, at least once.
        case Shape::Zipf: keys[i] = qint64(std::max<std::size_t>(1, size / (8 * (i + 1)))); break;
        case Shape::Killer: break;
        }
    }
    if (shape == Shape::Zipf)
        std::shuffle(keys.begin(), keys.end(), random);
    if (shape == Shape::Killer)
        keys = killerKeys(size);
    std::vector<Element> result(size);
    for (std::size_t i = 0; i < size; ++i)
        result[i] = {keys[i], quint32(i)};
    return result;
}

const char *shapeName(Shape shape)
{
    static const char *const names[] = {"equal", "two values", "few distinct", "sorted", "reversed",
                                        "organ pipe", "sawtooth", "random", "zipf", "killer"};
    return names[int(shape)];
}

} // namespace

Q_DECLARE_METATYPE(Shape)

class TestIntrosort : public QObject {
    Q_OBJECT
private slots:
    void sameOrderAsStdSort_data();
    void sameOrderAsStdSort();
    void heapSortFallback_data();
    void heapSortFallback();
};

void TestIntrosort::sameOrderAsStdSort_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("grain"); // 0: the default
    const Shape shapes[] = {Shape::Equal, Shape::TwoValues, Shape::FewDistinct, Shape::Sorted, Shape::Reversed,
                            Shape::OrganPipe, Shape::Sawtooth, Shape::Random, Shape::Zipf, Shape::Killer};
    const int threadCounts[] = {1, 2, 3, 64};
    // Rows of one shape and size follow each other, so that they share its input and std::sort's
    // order of it.
    for (const Shape shape : shapes) {
        // Grains at the threshold and just above it, so that small sizes are split too.
        for (const int size : {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 257, 1023, 1024, 1025, 4096}) {
            for (const int threads : threadCounts) {
                for (const int grain : {16, 17, 100}) {
                    QTest::addRow("%s, %d, %d threads, grain %d", shapeName(shape), size, threads, grain)
                            << shape << size << threads << grain;
                }
            }
        }
        for (const int size : {(1 << 15) - 1, 1 << 15, (1 << 15) + 1, (1 << 16) + 1, 100000, 1 << 21, 3000000}) {
            if (shape == Shape::Killer && size > (1 << 21))
                continue; // heap-sorted on one thread, in seconds
            for (const int threads : threadCounts) {
                QTest::addRow("%s, %d, %d threads", shapeName(shape), size, threads) << shape << size << threads << 0;
                if (size == 100000)
                    QTest::addRow("%s, %d, %d threads, grain 1000", shapeName(shape), size, threads)
                            << shape << size << threads << 1000;
            }
        }
    }
}

void TestIntrosort::sameOrderAsStdSort()
{
    QFETCH(Shape, shape);
    QFETCH(int, size);
    QFETCH(int, threads);
    QFETCH(int, grain);
#if defined(LEXITALLY_THREAD_SANITIZER)
    // ThreadSanitizer checks the threads' steps on the smaller arrays, split as finely; the
    // largest would take it many minutes.
    if (size > (1 << 17))
        QSKIP("an array this large takes ThreadSanitizer too long");
#endif
    static Shape lastShape;
    static int lastSize = -1;
    static std::vector<Element> input;
    static std::vector<Element> expected;
    if (shape != lastShape || size != lastSize) {
        input = elements(shape, std::size_t(size));
        expected = input;
        std::sort(expected.begin(), expected.end(), rankedBefore);
        lastShape = shape;
        lastSize = size;
    }
    std::vector<Element> sorted = input;
    if (grain == 0)
        parallelIntrosort(sorted.begin(), sorted.end(), rankedBefore, threads);
    else
        parallelIntrosort(sorted.begin(), sorted.end(), rankedBefore, threads, grain);
    const auto difference = std::mismatch(sorted.begin(), sorted.end(), expected.begin(),
                                          [](const Element &a, const Element &b) { return a.position == b.position; });
    QCOMPARE(difference.first - sorted.begin(), std::ptrdiff_t(size)); // where the orders part
}

void TestIntrosort::heapSortFallback_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("heapSorted");
    QTest::addColumn<bool>("longerThanGrain"); // a range of more than the default grain, by the parallel steps
    QTest::newRow("killer, 100") << Shape::Killer << 100 << true << false;
    QTest::newRow("killer, 100000") << Shape::Killer << 100000 << true << true;
    QTest::newRow("killer, 2^21") << Shape::Killer << (1 << 21) << true << true;
    QTest::newRow("random, 100000") << Shape::Random << 100000 << false << false;
    QTest::newRow("equal, 100000") << Shape::Equal << 100000 << false << false;
    QTest::newRow("organ pipe, 100000") << Shape::OrganPipe << 100000 << true << false; // median-of-three's weak spot
    QTest::newRow("zipf, 2^21") << Shape::Zipf << (1 << 21) << false << false;
}

// The killer rows of sameOrderAsStdSort do reach the heap sort.
void TestIntrosort::heapSortFallback()
{
    QFETCH(Shape, shape);
    QFETCH(int, size);
    QFETCH(bool, heapSorted);
    QFETCH(bool, longerThanGrain);
#if defined(LEXITALLY_THREAD_SANITIZER)
    if (size > (1 << 17))
        QSKIP("an array this large takes ThreadSanitizer too long");
#endif
    std::vector<Element> elementsToSort = elements(shape, std::size_t(size));
    auto comp = rankedBefore;
    const std::ptrdiff_t longest = Introsort::sortLoop(elementsToSort.begin(), elementsToSort.end(),
                                                       Introsort::depthLimit(size), comp);
    QCOMPARE(longest > 0, heapSorted);
    QCOMPARE(longest > Introsort::grain, longerThanGrain);
}

QTEST_APPLESS_MAIN(TestIntrosort)
#include "tst_introsort.moc"
