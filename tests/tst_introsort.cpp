// The parallel introsort against the orders it is known to leave: elements are a key and their
// first position, compared by the key alone, so that the order of ties shows. The orders of every
// shape and size below are kept in introsort_orders.h, recorded from the serial sort; they are
// the tie orders of the ranked listing, which must not change with the threads, the grain, the
// compiler or its library. `tst_introsort --record-orders FILE` writes them anew.

#include "counting/base/introsort.h"

#include "introsort_orders.h"

#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

const Shape shapes[] = {Shape::Equal,     Shape::TwoValues, Shape::FewDistinct, Shape::Sorted, Shape::Reversed,
                        Shape::OrganPipe, Shape::Sawtooth,  Shape::Random,      Shape::Zipf,   Shape::Killer};

// Sizes at the threshold of 16 and just above it, so that small sizes are split too, about powers
// of two, and large ones, which the default grain splits.
const int smallSizes[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 257, 1023, 1024, 1025, 4096};
const int largeSizes[] = {(1 << 15) - 1, 1 << 15, (1 << 15) + 1, (1 << 16) + 1, 100000, 1 << 21, 3000000};

// The killer input of the largest size is left out: heap-sorted on one thread, it takes seconds.
bool tested(Shape shape, int size)
{
    return !(shape == Shape::Killer && size > (1 << 21));
}

// Orders of up to this many elements are kept whole, the others as a digest.
constexpr int wholeOrderSize = 65;

// Keys that make the sort's median-of-three steps split off a few elements each time, found by
// McIlroy's adversary ("A killer adversary for quicksort", 1999): the serial sort runs on keys that
// are fixed only when a comparison needs them, each one fixed as low as it can be. The adversary
// plays against the sort under test itself, so that the keys do not depend on the host's library.
std::vector<qint64> killerKeys(std::size_t size)
{
    const qint64 gas = qint64(size); // not yet fixed: greater than every fixed key
    std::vector<qint64> keys(size, gas);
    if (size == 0)
        return keys;
    qint64 fixed = 0;
    std::size_t candidate = 0;
    std::vector<std::size_t> order(size);
    std::iota(order.begin(), order.end(), std::size_t(0));
    Introsort::sortSerially(order.begin(), order.end(), Introsort::depthLimit(std::ptrdiff_t(size)),
                            [&](std::size_t x, std::size_t y) {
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

// The elements of a shape and size. They are the same on every host: mt19937_64's numbers are
// fixed by the standard, and the shuffle is this file's own (std::shuffle's steps are the
// library's).
std::vector<Element> elements(Shape shape, std::size_t size)
{
    std::mt19937_64 random(size * 31 + std::size_t(shape));
    std::vector<qint64> keys(size);
    for (std::size_t i = 0; i < size; ++i) {
        switch (shape) {
        case Shape::Equal:
            keys[i] = 1;
            break;
        case Shape::TwoValues:
            keys[i] = qint64(random() % 2);
            break;
        case Shape::FewDistinct:
            keys[i] = qint64(random() % 7);
            break;
        case Shape::Sorted:
            keys[i] = qint64(i);
            break;
        case Shape::Reversed:
            keys[i] = qint64(size - i);
            break;
        case Shape::OrganPipe:
            keys[i] = qint64(std::min(i, size - 1 - i));
            break;
        case Shape::Sawtooth:
            keys[i] = qint64(i % 61);
            break;
        case Shape::Random:
            keys[i] = qint64(random() >> 1);
            break;
        // A word's count against its place in the alphabetical order: the word of rank r (in no
        // order of the alphabet) occurs size / (8 r) times, at least once.
        case Shape::Zipf:
            keys[i] = qint64(std::max<std::size_t>(1, size / (8 * (i + 1))));
            break;
        case Shape::Killer:
            break;
        }
    }
    if (shape == Shape::Zipf) {
        for (std::size_t i = size; i > 1; --i)
            std::swap(keys[i - 1], keys[std::size_t(random() % i)]);
    }
    if (shape == Shape::Killer)
        keys = killerKeys(size);
    std::vector<Element> result(size);
    for (std::size_t i = 0; i < size; ++i)
        result[i] = {keys[i], quint32(i)};
    return result;
}

const char *shapeName(Shape shape)
{
    static const char *const names[] = {"equal",      "two values", "few distinct", "sorted", "reversed",
                                        "organ pipe", "sawtooth",   "random",       "zipf",   "killer"};
    return names[int(shape)];
}

// FNV-1a of the positions in their order, each as four bytes, least significant first.
quint64 orderDigest(const std::vector<Element> &sorted)
{
    quint64 digest = 0xcbf29ce484222325;
    for (const Element &element : sorted) {
        for (int shift = 0; shift < 32; shift += 8) {
            digest ^= (element.position >> shift) & 0xff;
            digest *= 0x100000001b3;
        }
    }
    return digest;
}

QByteArray wholeOrder(const std::vector<Element> &sorted)
{
    QByteArray order;
    for (const Element &element : sorted)
        order += (order.isEmpty() ? "" : " ") + QByteArray::number(element.position);
    return order;
}

const RecordedOrder *recordedOrder(Shape shape, int size)
{
    for (const RecordedOrder &order : recordedOrders) {
        if (order.size == size && std::strcmp(order.shape, shapeName(shape)) == 0)
            return &order;
    }
    return nullptr;
}

// Writes introsort_orders.h with the orders that the serial sort leaves.
int recordOrders(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("#pragma once\n"
               "\n"
               "// The orders that the introsort leaves the elements of tst_introsort in, ranked: for each shape and\n"
               "// size, the FNV-1a digest of the elements' first positions in their sorted order and, for up to 65\n"
               "// elements, those positions. Written by `tst_introsort --record-orders FILE`.\n"
               "\n"
               "#include <QtGlobal>\n"
               "\n"
               "struct RecordedOrder {\n"
               "    const char *shape;\n"
               "    int size;\n"
               "    quint64 digest;\n"
               "    const char *positions;\n"
               "};\n"
               "\n"
               "// clang-format off\n"
               "inline constexpr RecordedOrder recordedOrders[] = {\n");
    for (const Shape shape : shapes) {
        for (const auto &sizes : {std::vector<int>(std::begin(smallSizes), std::end(smallSizes)),
                                  std::vector<int>(std::begin(largeSizes), std::end(largeSizes))}) {
            for (const int size : sizes) {
                if (!tested(shape, size))
                    continue;
                std::vector<Element> sorted = elements(shape, std::size_t(size));
                parallelIntrosort(sorted.begin(), sorted.end(), rankedBefore, 1);
                const QByteArray whole = size <= wholeOrderSize ? wholeOrder(sorted) : QByteArray();
                file.write(QByteArray("    {\"") + shapeName(shape) + "\", " + QByteArray::number(size) + ", 0x"
                           + QByteArray::number(orderDigest(sorted), 16).rightJustified(16, '0') + ", \"" + whole
                           + "\"},\n");
            }
        }
    }
    file.write("};\n"
               "// clang-format on\n");
    return file.flush() ? 0 : 1;
}

} // namespace

Q_DECLARE_METATYPE(Shape)

class TestIntrosort : public QObject {
    Q_OBJECT
private slots:
    void recordedOrder_data();
    void recordedOrder();
    void heapSortFallback_data();
    void heapSortFallback();
};

void TestIntrosort::recordedOrder_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("grain"); // 0: the default
    const int threadCounts[] = {1, 2, 3, 64};
    // Rows of one shape and size follow each other, so that they share its input.
    for (const Shape shape : shapes) {
        // Grains at the threshold and just above it, so that small sizes are split too.
        for (const int size : smallSizes) {
            for (const int threads : threadCounts) {
                for (const int grain : {16, 17, 100}) {
                    QTest::addRow("%s, %d, %d threads, grain %d", shapeName(shape), size, threads, grain)
                            << shape << size << threads << grain;
                }
            }
        }
        for (const int size : largeSizes) {
            if (!tested(shape, size))
                continue;
            for (const int threads : threadCounts) {
                QTest::addRow("%s, %d, %d threads", shapeName(shape), size, threads) << shape << size << threads << 0;
                if (size == 100000)
                    QTest::addRow("%s, %d, %d threads, grain 1000", shapeName(shape), size, threads)
                            << shape << size << threads << 1000;
            }
        }
    }
}

void TestIntrosort::recordedOrder()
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
    const RecordedOrder *const expected = ::recordedOrder(shape, size);
    QVERIFY2(expected, "no order recorded for this shape and size");
    static Shape lastShape;
    static int lastSize = -1;
    static std::vector<Element> input;
    if (shape != lastShape || size != lastSize) {
        input = elements(shape, std::size_t(size));
        lastShape = shape;
        lastSize = size;
    }
    std::vector<Element> sorted = input;
    if (grain == 0)
        parallelIntrosort(sorted.begin(), sorted.end(), rankedBefore, threads);
    else
        parallelIntrosort(sorted.begin(), sorted.end(), rankedBefore, threads, grain);
    if (size <= wholeOrderSize)
        QCOMPARE(wholeOrder(sorted), QByteArray(expected->positions));
    QCOMPARE(orderDigest(sorted), expected->digest);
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

// The killer rows of recordedOrder do reach the heap sort.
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
    const std::ptrdiff_t longest =
            Introsort::sortLoop(elementsToSort.begin(), elementsToSort.end(), Introsort::depthLimit(size), comp);
    QCOMPARE(longest > 0, heapSorted);
    QCOMPARE(longest > Introsort::grain, longerThanGrain);
}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--record-orders") == 0)
        return recordOrders(argv[2]);
    TestIntrosort test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_introsort.moc"
