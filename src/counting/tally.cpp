#include "counting/tally.h"

#include "counting/base/system.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>


namespace {

// SipHash-1-3 of bytes under key: one compression round per eight bytes and three to finish, the
// variant that Rust and CPython use for their tables.
quint64 rotate(quint64 x, int bits)
{
    return (x << bits) | (x >> (64 - bits));
}

struct SipState {
    explicit SipState(const quint64 key[2])
        : v0(key[0] ^ 0x736f6d6570736575u), v1(key[1] ^ 0x646f72616e646f6du), v2(key[0] ^ 0x6c7967656e657261u),
          v3(key[1] ^ 0x7465646279746573u)
    {
    }
    quint64 v0, v1, v2, v3;
    void round()
    {
        v0 += v1;
        v1 = rotate(v1, 13) ^ v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotate(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotate(v1, 17) ^ v2;
        v2 = rotate(v2, 32);
    }
    void compress(quint64 m)
    {
        v3 ^= m;
        round();
        v0 ^= m;
    }
    quint64 finish()
    {
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

// SipHash-1-3 of the code units of a word, whose next four code units must be readable: its tail
// is read as one machine word and masked, rather than byte by byte.
quint64 sipHash13(const quint64 key[2], const char16_t *units, qsizetype length)
{
    SipState s(key);
    const auto *p = reinterpret_cast<const unsigned char *>(units);
    const std::size_t size = std::size_t(length) * 2;
    const std::size_t whole = size & ~std::size_t(7);
    for (std::size_t i = 0; i < whole; i += 8) {
        quint64 m;
        std::memcpy(&m, p + i, 8);
        s.compress(qFromLittleEndian(m));
    }
    quint64 tail;
    std::memcpy(&tail, p + whole, 8);
    tail = qFromLittleEndian(tail);
    const std::size_t left = size - whole;
    tail = left == 0 ? 0 : tail & (~quint64(0) >> (64 - 8 * left));
    s.compress((quint64(size) << 56) | tail);
    return s.finish();
}

// A short word, of at most WordRecord::inlineLength code units, as machine words: its code units
// as they lie in memory, zero after its end, so that two short words of one length are compared
// in three instructions.
struct ShortKey {
    quint64 first; // code units 0 to 3
    quint64 second; // 4 to 7
    quint32 third; // 8 and 9
};
static_assert(WordRecord::inlineLength == 10, "ShortKey holds ten code units");
static_assert(sizeof(WordRecord) == 32, "two records to a cache line");

// The first bytes bytes, in memory order, of a word of Bits bits.
template <typename Bits>
constexpr Bits bytesMask(int bytes)
{
    if (bytes == 0)
        return 0;
    if (bytes == int(sizeof(Bits)))
        return Bits(~Bits(0));
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return Bits((Bits(1) << (8 * bytes)) - 1);
#else
    return Bits(~Bits(0) << (8 * (int(sizeof(Bits)) - bytes)));
#endif
}

// For each length, the bytes of a ShortKey that its code units take up.
struct ShortMasks {
    ShortKey masks[WordRecord::inlineLength + 1];
    constexpr ShortMasks() : masks{}
    {
        for (int length = 0; length <= WordRecord::inlineLength; ++length) {
            const int bytes = 2 * length;
            masks[length] = {bytesMask<quint64>(qBound(0, bytes, 8)), bytesMask<quint64>(qBound(0, bytes - 8, 8)),
                             bytesMask<quint32>(qBound(0, bytes - 16, 4))};
        }
    }
};
constexpr ShortMasks shortMasks;

ShortKey keyAt(const char16_t *p)
{
    ShortKey key;
    std::memcpy(&key.first, p, 8);
    std::memcpy(&key.second, p + 4, 8);
    std::memcpy(&key.third, p + 8, 4);
    return key;
}

// The key of the short word of length code units at p; the code units after it, up to
// WordRecord::inlineLength in all, must be readable.
ShortKey shortKey(const char16_t *p, qsizetype length)
{
    ShortKey key = keyAt(p);
    key.first &= shortMasks.masks[length].first;
    key.second &= shortMasks.masks[length].second;
    key.third &= shortMasks.masks[length].third;
    return key;
}

bool operator==(const ShortKey &a, const ShortKey &b)
{
    return a.first == b.first && a.second == b.second && a.third == b.third;
}

bool isShort(qsizetype length)
{
    return length <= WordRecord::inlineLength;
}

const char16_t *longText(const WordRecord &record)
{
    const char16_t *units;
    std::memcpy(&units, record.text, sizeof units);
    return units;
}

WordRecord &recordAt(const WordStore &store, quint32 record)
{
    return store.blocks[record >> WordStore::blockBits][record & (WordStore::blockSize - 1)];
}

quint32 slotTag(quint64 slot)
{
    return quint32(slot >> 32);
}

// Where a slot's search starts: the top tableBits bits of its tag (none while the table is empty).
std::size_t homeOf(const WordTally &tally, quint32 tag)
{
    return std::size_t(quint64(tag) >> (32 - tally.tableBits));
}

// Whether a table of size slots can hold words words: tables are kept at most 70% full.
bool hasRoom(std::size_t size, std::size_t words)
{
    return words * 10 <= size * 7;
}

// The bits of the smallest table, of at least 2^least slots, that holds words words.
int tableBitsFor(std::size_t words, int least)
{
    int bits = least;
    while (!hasRoom(std::size_t(1) << bits, words)) {
        if (bits == 32)
            throw std::bad_alloc();
        ++bits;
    }
    return bits;
}

// Puts slot into the first free place from its home; the table must have one.
void placeSlot(WordTally &tally, quint64 slot)
{
    const std::size_t mask = tally.table.size() - 1;
    std::size_t i = homeOf(tally, slotTag(slot));
    while (tally.table[i] != 0)
        i = (i + 1) & mask;
    tally.table[i] = slot;
}

void growTable(WordTally &tally)
{
    if (tally.tableBits == 32)
        throw std::bad_alloc();
    SlotTable old(std::size_t(1) << (tally.tableBits + 1), 0);
    old.swap(tally.table);
    ++tally.tableBits;
    for (const quint64 slot : old) {
        if (slot != 0)
            placeSlot(tally, slot);
    }
}

bool blockInHugePages(const WordStore &store, quint32 block)
{
    return block >= store.hugeFrom && block < store.hugeTo;
}

// A fresh record for the tally to fill, and its number.
quint32 newRecord(WordTally &tally)
{
    if (tally.blockUsed == WordStore::blockSize) {
        WordStore &store = *tally.store;
        const quint32 block = store.usedBlocks.fetch_add(1);
        if (block >= WordStore::maxBlocks)
            throw std::bad_alloc();
        if (!store.blocks[block]) { // a tally emptied by handOver uses its blocks again
            void *memory = allocateLarge(sizeof(WordRecord) * WordStore::blockSize, blockInHugePages(store, block));
            store.blocks[block] = static_cast<WordRecord *>(memory);
        }
        tally.block = block;
        tally.blockUsed = 0;
    }
    return (tally.block << WordStore::blockBits) | tally.blockUsed++;
}

constexpr std::size_t characterBlockUnits = std::size_t(1) << 19;

// A copy of a longer word's code units in the tally's character blocks.
const char16_t *storeCharacters(WordTally &tally, const char16_t *units, std::size_t length)
{
    if (length > tally.characterLeft) {
        const std::size_t size = std::max(characterBlockUnits, length);
        tally.characterBlocks.emplace_back(new char16_t[size]);
        tally.characterFree = tally.characterBlocks.back().get();
        tally.characterLeft = size;
    }
    char16_t *stored = tally.characterFree;
    std::copy(units, units + length, stored);
    tally.characterFree += length;
    tally.characterLeft -= length;
    return stored;
}

void insertSlot(WordTally &tally, quint64 slot)
{
    if (!hasRoom(tally.table.size(), std::size_t(tally.distinct) + 1))
        growTable(tally);
    placeSlot(tally, slot);
    ++tally.distinct;
}

// A new record of the tally's for the word, with count occurrences; its number.
quint32 storeWord(WordTally &tally, const char16_t *units, qsizetype length, qint64 count)
{
    if (quint64(length) > 0xffffffffu)
        throw std::bad_alloc(); // longer than a record can say
    const quint32 number = newRecord(tally);
    WordRecord &record = recordAt(*tally.store, number);
    record.count = count;
    record.length = quint32(length);
    if (isShort(length)) {
        std::fill(std::copy(units, units + length, record.text), record.text + WordRecord::inlineLength, u'\0');
    } else {
        const char16_t *stored = storeCharacters(tally, units, std::size_t(length));
        std::memcpy(record.text, &stored, sizeof stored);
    }
    return number;
}

// Stores a word not seen before, with one occurrence.
Q_NEVER_INLINE void insertWord(WordTally &tally, const char16_t *units, qsizetype length, quint32 tag)
{
    const quint32 number = storeWord(tally, units, length, 1);
    insertSlot(tally, (quint64(tag) << 32) | (quint64(number) + 1));
}

// Whether record holds the word of length code units at units, whose ShortKey is key if it is short.
bool sameWord(const WordRecord &record, const char16_t *units, qsizetype length, const ShortKey &key)
{
    if (record.length != quint64(length))
        return false;
    if (isShort(length))
        return keyAt(record.text) == key;
    return std::memcmp(longText(record), units, std::size_t(length) * 2) == 0;
}

bool sameWord(const WordRecord &record, const char16_t *units, qsizetype length)
{
    return sameWord(record, units, length, isShort(length) ? shortKey(units, length) : ShortKey{});
}

// The store's table of blocks, all null: from calloc, so that its pages are the system's zero
// pages until a block is put in them, since most counts fill a few blocks of the 65,535.
WordStore::BlockTable newBlockTable()
{
    WordStore::BlockTable table(static_cast<WordRecord **>(std::calloc(WordStore::maxBlocks, sizeof(WordRecord *))),
                                std::free);
    if (!table)
        throw std::bad_alloc();
    return table;
}

} // namespace

WordStore::WordStore(quint32 hugeFrom, quint32 hugeTo) : blocks(newBlockTable()), hugeFrom(hugeFrom), hugeTo(hugeTo)
{
    QRandomGenerator *random = QRandomGenerator::system();
    for (quint64 &part : key)
        part = random->generate64();
    for (quint64 &part : multipliers)
        part = random->generate64();
}

WordStore::WordStore(const WordStore &keys, quint32 hugeFrom, quint32 hugeTo)
    : blocks(newBlockTable()), hugeFrom(hugeFrom), hugeTo(hugeTo)
{
    std::copy(std::begin(keys.key), std::end(keys.key), key);
    std::copy(std::begin(keys.multipliers), std::end(keys.multipliers), multipliers);
}

WordStore::~WordStore()
{
    // Only the blocks taken are looked at, so that the pages of the rest of the table are never
    // touched.
    const quint32 taken = qMin(maxBlocks, qMax(keptBlocks, usedBlocks.load()));
    for (quint32 i = 0; i < taken; ++i) {
        if (blocks[i])
            freeLarge(blocks[i], sizeof(WordRecord) * blockSize, blockInHugePages(*this, i));
    }
}

namespace {

using System::hugePageSize;

std::align_val_t largeAlignment(std::size_t bytes, bool hugePages)
{
    return std::align_val_t(hugePages && bytes >= hugePageSize ? hugePageSize : 64);
}

} // namespace

void *allocateLarge(std::size_t bytes, bool hugePages)
{
    void *memory = ::operator new(bytes, largeAlignment(bytes, hugePages));
    // Only whole huge pages can be huge: the end of an array that is not a multiple of one stays
    // in small pages. Where the system has none to give, it gives small ones.
    if (hugePages && bytes >= hugePageSize)
        System::adviseHugePages(memory, bytes & ~(hugePageSize - 1));
    return memory;
}

void freeLarge(void *memory, std::size_t bytes, bool hugePages)
{
    ::operator delete(memory, largeAlignment(bytes, hugePages));
}

WordTally::WordTally(std::shared_ptr<WordStore> store) : store(std::move(store)) { }

namespace {

// The hash of a word of at most WordRecord::inlineLength code units: vector multiply-shift over
// its key as five 32-bit pieces and its length, under multipliers drawn at random for each run.
// Its high 32 bits, which are all that the table uses, are strongly universal (Thorup, "High
// Speed Hashing for Integers and Strings", 2015: with 64-bit arithmetic, the top 33 bits of
// b + sum of a_i x_i over 32-bit x_i): for any two distinct short words, chosen without knowing the
// multipliers, the chance that their tags or homes collide is that of random values, so no text can
// be crafted to pile short words up. It takes a dozen instructions where SipHash takes some sixty.
// Longer words are hashed with SipHash-1-3 over their UTF-16 code units.
quint64 shortHash(const WordStore &store, const ShortKey &key, qsizetype length)
{
    const quint64 *a = store.multipliers;
    return a[6] + a[0] * (key.first & 0xffffffffu) + a[1] * (key.first >> 32) + a[2] * (key.second & 0xffffffffu)
            + a[3] * (key.second >> 32) + a[4] * quint64(key.third) + a[5] * quint64(length);
}

void prefetch(const void *address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    Q_UNUSED(address);
#endif
}

// Counts one occurrence of the word of length code units at units, whose hash is hash, looking
// it up from its home slot (the occurrence is already in the tally's total).
Q_NEVER_INLINE void countWord(WordTally &tally, const char16_t *units, qsizetype length, quint64 hash)
{
    const quint32 tag = quint32(hash >> 32);
    if (!tally.table.empty()) {
        const std::size_t mask = tally.table.size() - 1;
        for (std::size_t i = homeOf(tally, tag);; i = (i + 1) & mask) {
            const quint64 slot = tally.table[i];
            if (slot == 0)
                break;
            if (slotTag(slot) == tag) {
                WordRecord &record = recordAt(*tally.store, quint32(slot) - 1);
                if (sameWord(record, units, length)) {
                    ++record.count;
                    return;
                }
            }
        }
    }
    insertWord(tally, units, length, tag);
}

} // namespace

void tallyBatch(WordTally &tally, const QStringView *words, int count)
{
    // Three passes over the words: hash them and fetch their slots; find their slots, which have
    // arrived meanwhile, and fetch the records they point to; count them, their records having
    // arrived. The record found for a word is only a candidate: another word may share its tag,
    // and the words counted before it may have added the word itself; one that is not the word
    // sends it to a lookup from its home slot. (Record numbers stay valid when the table grows.)
    quint64 hashes[batchSize];
    ShortKey keys[batchSize]; // of the short words; unused for the others
    quint32 candidates[batchSize]; // a record number plus one, or 0 for none
    const WordStore &store = *tally.store;
    tally.total += count;
    const quint64 *const table = tally.table.empty() ? nullptr : tally.table.data();
    const int shift = 32 - tally.tableBits; // as homeOf has it: the table stays put until the last pass
    const std::size_t mask = tally.table.size() - 1;
    for (int i = 0; i < count; ++i) {
        const qsizetype length = words[i].size();
        if (isShort(length)) {
            keys[i] = shortKey(words[i].utf16(), length);
            hashes[i] = shortHash(store, keys[i], length);
        } else {
            hashes[i] = sipHash13(store.key, words[i].utf16(), length);
        }
        if (table)
            prefetch(table + (hashes[i] >> 32 >> shift));
    }
    for (int i = 0; i < count; ++i) {
        candidates[i] = 0;
        if (!table)
            continue;
        const quint32 tag = quint32(hashes[i] >> 32);
        for (std::size_t j = tag >> shift; table[j] != 0; j = (j + 1) & mask) {
            if (slotTag(table[j]) == tag) {
                candidates[i] = quint32(table[j]);
                prefetch(&recordAt(store, candidates[i] - 1));
                break;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        const qsizetype length = words[i].size();
        if (candidates[i] != 0) {
            WordRecord &record = recordAt(store, candidates[i] - 1);
            if (sameWord(record, words[i].utf16(), length, keys[i])) {
                ++record.count;
                continue;
            }
        }
        countWord(tally, words[i].utf16(), length, hashes[i]);
    }
}

namespace {

// The hash space is cut into 2^partBits parts by the top bits of the tags, so that a part is a
// contiguous run of home positions in every table.
int partOf(quint32 tag, int partBits)
{
    return partBits == 0 ? 0 : int(tag >> (32 - partBits));
}

std::size_t partStart(std::size_t size, int part, int partBits)
{
    return std::size_t((quint64(size) * quint64(part)) >> partBits);
}

// Calls visit(slot) for every slot of the tally whose tag falls in part.
template <typename Visit>
void forEachSlotOfPart(const WordTally &tally, int part, int partBits, Visit &&visit)
{
    const std::size_t size = tally.table.size();
    if (size == 0)
        return;
    // A slot lies at or after its home, with no free slot between, so the part's slots lie from
    // its first home position to the end of the cluster that its last one is in.
    const std::size_t begin = partStart(size, part, partBits);
    const std::size_t end = qMax(partStart(size, part + 1, partBits), begin + 1);
    std::size_t i = begin;
    for (std::size_t n = 0; n < size && (n < end - begin || tally.table[i] != 0); ++n) {
        const quint64 slot = tally.table[i];
        if (slot != 0 && partOf(slotTag(slot), partBits) == part)
            visit(slot);
        i = i + 1 == size ? 0 : i + 1;
    }
}

} // namespace

// The slots of one part's distinct words, placed by the low bits of their tags. (The slots come
// from the tallies in the order of their tables, that of the tags' high bits; placed by those,
// they would pile up into long runs.)
struct PartTable {
    std::size_t homeOf(quint32 tag) const { return tag & (entries.size() - 1); }
    void grow()
    {
        if (bits == 32)
            throw std::bad_alloc();
        std::vector<quint64> old(std::size_t(1) << ++bits, 0);
        old.swap(entries);
        for (const quint64 slot : old) {
            if (slot != 0)
                place(slot);
        }
    }
    void insert(quint64 slot)
    {
        if (!hasRoom(entries.size(), used + 1))
            grow();
        place(slot);
        ++used;
    }
    void place(quint64 slot)
    {
        const std::size_t mask = entries.size() - 1;
        std::size_t i = homeOf(slotTag(slot));
        while (entries[i] != 0)
            i = (i + 1) & mask;
        entries[i] = slot;
    }
    int bits = 4;
    std::vector<quint64> entries = std::vector<quint64>(16);
    std::size_t used = 0;
};

namespace {

// Places the slots of part into a table that has room for all; those whose cluster would run
// past the part's last home position are left in overflow, for one thread to place.
void placePart(WordTally &into, const PartTable &part, std::size_t end, std::vector<quint64> &overflow)
{
    for (const quint64 slot : part.entries) {
        if (slot == 0)
            continue;
        std::size_t i = homeOf(into, slotTag(slot));
        while (i < end && into.table[i] != 0)
            ++i;
        if (i < end)
            into.table[i] = slot;
        else
            overflow.push_back(slot);
    }
}

} // namespace

// One part of a shared tally: its words' slots, and the tally that owns their records.
struct SharedTally::Part {
    explicit Part(const std::shared_ptr<WordStore> &store) : owner(store) { }
    std::mutex lock;
    PartTable table;
    WordTally owner; // its table stays empty: the part's slots are in table
};

SharedTally::SharedTally(int threads, qint64 fileSize)
    : handOverWords(fileSize < (qint64(256) << 20) ? 1 << 16 : 1 << 14),
      store(std::make_shared<WordStore>(0, 0))
{
    while (partBits < 6 && (1 << partBits) < 2 * threads)
        ++partBits;
    for (int i = 0; i < (1 << partBits); ++i)
        parts.emplace_back(new Part(store));
}

SharedTally::~SharedTally() = default;

WordTally threadTally(const SharedTally &shared)
{
    // A thread's tally fills its first block before it hands its words over if it holds as many
    // words as a block does then; that block is all in memory anyway.
    const quint32 hugeBlocks = shared.handOverWords >= WordStore::blockSize ? 1 : 0;
    WordTally tally(std::make_shared<WordStore>(*shared.store, 0, hugeBlocks));
    // Its table has room for the words it holds before it hands them over from the start, rather
    // than growing to it in every thread at once.
    tally.tableBits = tableBitsFor(std::size_t(shared.handOverWords), 0);
    tally.table.assign(std::size_t(1) << tally.tableBits, 0);
    return tally;
}

namespace {

// Adds a word of another tally, with its count, to a part of shared: to the part's record of it,
// looked up from its home slot, or to a new record.
void mergeWord(SharedTally &shared, SharedTally::Part &part, const WordRecord &record, quint32 tag)
{
    const QStringView word = recordWord(record);
    const std::size_t mask = part.table.entries.size() - 1;
    for (std::size_t i = part.table.homeOf(tag); part.table.entries[i] != 0; i = (i + 1) & mask) {
        if (slotTag(part.table.entries[i]) != tag)
            continue;
        WordRecord &mine = recordAt(*shared.store, quint32(part.table.entries[i]) - 1);
        if (sameWord(mine, word.utf16(), word.size())) {
            mine.count += record.count;
            return;
        }
    }
    const quint32 number = storeWord(part.owner, word.utf16(), word.size(), record.count);
    part.table.insert((quint64(tag) << 32) | (quint64(number) + 1));
}

// Adds the words of count slots of from, all of one part, to that part, in passes as tallyBatch
// counts: fetch the words' records and their home slots in the part, then the part's records
// that those slots point to, then merge. The records of a part are written by every thread in
// turn, so most of them come from another core's cache.
void mergeBatch(SharedTally &shared, SharedTally::Part &part, const WordTally &from, const quint64 *handed, int count)
{
    quint32 candidates[batchSize]; // a record number of the part plus one, or 0 for none
    const quint64 *const entries = part.table.entries.data();
    for (int i = 0; i < count; ++i) {
        prefetch(&recordAt(*from.store, quint32(handed[i]) - 1));
        prefetch(entries + part.table.homeOf(slotTag(handed[i])));
    }
    const std::size_t mask = part.table.entries.size() - 1;
    for (int i = 0; i < count; ++i) {
        candidates[i] = 0;
        for (std::size_t j = part.table.homeOf(slotTag(handed[i])); entries[j] != 0; j = (j + 1) & mask) {
            if (slotTag(entries[j]) == slotTag(handed[i])) {
                candidates[i] = quint32(entries[j]);
                prefetch(&recordAt(*shared.store, candidates[i] - 1));
                break;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        const WordRecord &record = recordAt(*from.store, quint32(handed[i]) - 1);
        if (candidates[i] != 0) {
            WordRecord &mine = recordAt(*shared.store, candidates[i] - 1);
            if (sameWord(mine, recordWord(record).utf16(), record.length)) {
                mine.count += record.count;
                continue;
            }
        }
        mergeWord(shared, part, record, slotTag(handed[i]));
    }
}

} // namespace

void handOver(SharedTally &shared, WordTally &from)
{
    const int parts = 1 << shared.partBits;
    // Threads start at different parts, so that they seldom wait for one another's lock.
    const int first = int((quintptr(&from) >> 6) % quintptr(parts));
    quint64 handed[batchSize];
    for (int n = 0; n < parts; ++n) {
        const int index = (first + n) % parts;
        SharedTally::Part &part = *shared.parts[std::size_t(index)];
        const std::lock_guard<std::mutex> guard(part.lock);
        int batched = 0;
        forEachSlotOfPart(from, index, shared.partBits, [&](quint64 slot) {
            handed[batched++] = slot;
            if (batched == batchSize) {
                mergeBatch(shared, part, from, handed, batched);
                batched = 0;
            }
        });
        mergeBatch(shared, part, from, handed, batched);
    }
    shared.total += from.total;
    // Emptied for the words to come, keeping its table's room, its record blocks and its first
    // character block (at least characterBlockUnits long).
    std::fill(from.table.begin(), from.table.end(), 0);
    from.distinct = from.total = 0;
    from.store->keptBlocks = qMax(from.store->keptBlocks, from.store->usedBlocks.load());
    from.store->usedBlocks = 0;
    from.blockUsed = WordStore::blockSize;
    if (from.characterBlocks.size() > 1)
        from.characterBlocks.resize(1);
    from.characterFree = from.characterBlocks.empty() ? nullptr : from.characterBlocks.front().get();
    from.characterLeft = from.characterBlocks.empty() ? 0 : characterBlockUnits;
}

WordTally collectTally(SharedTally &shared)
{
    WordTally merged(shared.store);
    merged.total = shared.total;
    for (const auto &part : shared.parts) {
        merged.distinct += qint64(part->table.used);
        // The records may point into the character blocks of any part.
        for (auto &block : part->owner.characterBlocks)
            merged.characterBlocks.push_back(std::move(block));
        part->owner.characterBlocks.clear();
    }
    merged.tableBits = tableBitsFor(std::size_t(merged.distinct), shared.partBits);
    merged.table.assign(std::size_t(1) << merged.tableBits, 0);
    const int parts = int(shared.parts.size());
    std::vector<std::vector<quint64>> overflow(static_cast<std::size_t>(parts));
    runOnThreads(parts, [&](int part) {
        placePart(merged, shared.parts[std::size_t(part)]->table,
                  partStart(merged.table.size(), part + 1, shared.partBits), overflow[std::size_t(part)]);
        shared.parts[std::size_t(part)]->table = PartTable();
    });
    for (const std::vector<quint64> &left : overflow) {
        for (const quint64 slot : left)
            placeSlot(merged, slot);
    }
    return merged;
}

const WordRecord &wordRecord(const WordTally &tally, quint32 record)
{
    return recordAt(*tally.store, record);
}

void prefetchRecord(const WordTally &tally, quint32 record)
{
    prefetch(&recordAt(*tally.store, record));
}

QStringView recordWord(const WordRecord &record)
{
    const char16_t *units = isShort(record.length) ? record.text : longText(record);
    return QStringView(units, qsizetype(record.length));
}

namespace {

// Threads kept from one parallel step of a count to the next, at most one for each processor
// that the process may run on, besides the calling thread. Starting and ending threads for every
// step cost more than the smaller steps themselves: a thread that ends gives its stack back, and
// every such change to the address space interrupts all the process's running threads.
//
// A step is a job of count indices. The thread that runs it and any idle thread of the pool claim
// its indices one at a time until none is left, so a step that runs within a step (the parallel
// sort) is done even when every thread of the pool is busy, and a job with more indices than
// there are threads still runs to its end.
class WorkerPool {
public:
    WorkerPool() : maxThreads(std::size_t(System::availableProcessors() - 1)) { }
    ~WorkerPool();
    void run(int count, const std::function<void(int)> &work);

private:
    struct Job {
        const std::function<void(int)> &work;
        int count;
        int next = 0; // the next index to claim
        int done = 0;
        bool outOfMemory = false;
    };
    bool runNext(std::unique_lock<std::mutex> &held, Job &job);
    void serve();

    const std::size_t maxThreads;
    std::mutex lock;
    std::condition_variable changed; // a job came, an index was done, or the pool is stopping
    std::vector<Job *> jobs; // those with indices left to claim
    std::vector<std::thread> threads;
    bool stopping = false;
};

// Claims the next index of job and runs it, with the lock released meanwhile; false if none was
// left to claim.
bool WorkerPool::runNext(std::unique_lock<std::mutex> &held, Job &job)
{
    if (job.next == job.count)
        return false;
    const int index = job.next++;
    if (job.next == job.count)
        jobs.erase(std::find(jobs.begin(), jobs.end(), &job));
    held.unlock();
    bool outOfMemory = false;
    try {
        job.work(index);
    } catch (const std::bad_alloc &) {
        outOfMemory = true;
    }
    held.lock();
    job.outOfMemory |= outOfMemory;
    if (++job.done == job.count)
        changed.notify_all();
    return true;
}

void WorkerPool::serve()
{
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
        changed.wait(held, [this] { return stopping || !jobs.empty(); });
        if (stopping)
            return;
        runNext(held, *jobs.front());
    }
}

void WorkerPool::run(int count, const std::function<void(int)> &work)
{
    Job job{work, count};
    std::unique_lock<std::mutex> held(lock);
    jobs.push_back(&job);
    try {
        while (threads.size() < qMin(maxThreads, std::size_t(count - 1)))
            threads.emplace_back([this] { serve(); });
    } catch (const std::exception &) {
        // No more threads (or no memory for one): those there are do the work.
    }
    changed.notify_all();
    while (runNext(held, job)) {
    }
    changed.wait(held, [&] { return job.done == job.count; });
    if (job.outOfMemory)
        throw std::bad_alloc();
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard<std::mutex> held(lock);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace

void runOnThreads(int count, const std::function<void(int)> &work)
{
    if (count <= 0)
        return;
    static WorkerPool pool;
    pool.run(count, work);
}
