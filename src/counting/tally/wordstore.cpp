// Record blocks and character blocks.

#include "counting/tally/wordstore.h"

#include "counting/base/memory.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// The store's table of blocks, all null: from calloc, so that its pages are the system's zero
// pages until a block is put in them, since most counts fill a few blocks of the 65,535.
WordRecord **newBlockTable()
{
    // A table of pointers, each the size of one. NOLINTNEXTLINE(bugprone-sizeof-expression)
    auto *table = static_cast<WordRecord **>(std::calloc(WordStore::maxBlocks, sizeof(WordRecord *)));
    if (!table)
        throw std::bad_alloc();
    return table;
}

constexpr std::size_t blockBytes = sizeof(WordRecord) * WordStore::blockSize;

// The code units of a character block: 1 MiB, so that the blocks of a large vocabulary are few.
constexpr std::size_t characterBlockUnits = std::size_t(1) << 19;

} // namespace

WordStore::WordStore(quint32 firstHuge, quint32 endHuge)
    : blocks(newBlockTable(), std::free), hugeFrom(firstHuge), hugeTo(endHuge)
{
}

WordStore::~WordStore()
{
    // Only the blocks taken are looked at, so that the pages of the rest of the table are never
    // touched.
    const quint32 taken = qMin(maxBlocks, qMax(keptBlocks, usedBlocks.load()));
    for (quint32 i = 0; i < taken; ++i) {
        if (blocks[i])
            freeLarge(blocks[i], blockBytes, inHugePages(i));
    }
}

quint32 WordStore::takeBlock()
{
    const quint32 block = usedBlocks.fetch_add(1);
    if (block >= maxBlocks)
        throw std::bad_alloc();
    if (!blocks[block]) // an emptied store uses its blocks again
        blocks[block] = static_cast<WordRecord *>(allocateLarge(blockBytes, inHugePages(block)));
    return block;
}

quint64 WordStore::recordCount() const
{
    quint64 count = 0;
    for (quint32 block = 0, taken = takenBlocks(); block < taken; ++block) {
        if (blocks[block])
            count += quint64(blocks[block][0].count);
    }
    return count;
}

void WordStore::empty()
{
    keptBlocks = qMax(keptBlocks, usedBlocks.load());
    usedBlocks = 0;
}

// A record of the block being filled, taking a new block when it is full.
WordRecord &StoreCursor::newRecord(WordStore &store, quint32 &number)
{
    if (blockUsed == WordStore::blockSize) {
        block = store.takeBlock();
        blockUsed = 1; // after the count of the block's records
    }
    number = (block << WordStore::blockBits) | blockUsed++;
    store.noteUsed(block, blockUsed - 1);
    return store.record(number);
}

// Gives record the word of length code units at units, which is not narrow: inside it if it is
// short, else in the character blocks.
void StoreCursor::putUnits(WordRecord &record, const char16_t *units, qsizetype length)
{
    record.shape = quint32(length);
    if (isShort(length)) {
        char16_t text[WordRecord::inlineLength] = {};
        std::copy(units, units + length, text);
        std::memcpy(record.text, text, sizeof text);
        return;
    }
    const char16_t *stored = storeCharacters(units, std::size_t(length));
    std::memcpy(record.text, &stored, sizeof stored);
}

quint32 StoreCursor::add(WordStore &store, const char16_t *units, qsizetype length, qint64 count)
{
    if (quint64(length) >= narrowShape)
        throw std::bad_alloc(); // longer than a record can say
    quint32 number;
    WordRecord &record = newRecord(store, number);
    record.count = count;
    putUnits(record, units, length);
    return number;
}

quint32 StoreCursor::add(WordStore &store, const ShortKey &key, quint32 shape, qint64 count)
{
    quint32 number;
    WordRecord &record = newRecord(store, number);
    record.count = count;
    record.shape = shape;
    putKey(record.text, key);
    return number;
}

void StoreCursor::widen(WordRecord &record)
{
    const qsizetype length = shapeLength(record.shape);
    uchar bytes[narrowWordLength];
    std::memcpy(bytes, record.text, sizeof bytes);
    char16_t units[narrowWordLength];
    std::copy(bytes, bytes + length, units);
    putUnits(record, units, length);
}

// A copy of a longer word's code units in the character blocks.
const char16_t *StoreCursor::storeCharacters(const char16_t *units, std::size_t length)
{
    if (length > characterLeft) {
        const std::size_t size = std::max(characterBlockUnits, length);
        characterBlocks.emplace_back(new char16_t[size]);
        characterFree = characterBlocks.back().get();
        characterLeft = size;
    }
    char16_t *stored = characterFree;
    std::copy(units, units + length, stored);
    characterFree += length;
    characterLeft -= length;
    return stored;
}

void StoreCursor::reset(WordStore &store)
{
    store.empty();
    blockUsed = WordStore::blockSize;
    // The first block is at least characterBlockUnits long.
    if (characterBlocks.size() > 1)
        characterBlocks.resize(1);
    characterFree = characterBlocks.empty() ? nullptr : characterBlocks.front().get();
    characterLeft = characterBlocks.empty() ? 0 : characterBlockUnits;
}

void StoreCursor::giveCharactersTo(StoreCursor &other)
{
    for (auto &characters : characterBlocks)
        other.characterBlocks.push_back(std::move(characters));
    characterBlocks.clear();
    characterFree = nullptr;
    characterLeft = 0;
}
