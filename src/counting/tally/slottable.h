#pragma once

// The hash table of a tally: open addressing with linear probing over 64-bit slots, each a
// word's tag (the high half of its hash) and the number of its record in the word store.
//
// A slot's home, where its search starts, comes from its tag alone, so that growing the table
// reads no record. A tally's table takes the home from the tag's high bits, so that the slots of
// one part of the hash space lie together (a shared tally's parts are cut so, and a thread's own
// words go to them one part after another); a part's own table
// takes it from the low bits, since the words it receives come in the order of the high bits and
// would pile up into long runs there. Tables are kept at most 70% full and double when they are.
// (QHash and std::unordered_map allocate a node per word and chase a pointer per lookup, which
// was most of the run time on large texts.)

#include "counting/base/memory.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <new>

// A word's place in a table: its tag and record number, or free.
class Slot {
public:
    Slot() = default;
    Slot(quint32 tag, quint32 record) : bits((quint64(tag) << 32) | (quint64(record) + 1)) { }
    bool isFree() const { return bits == 0; }
    quint32 tag() const { return quint32(bits >> 32); }
    quint32 record() const { return quint32(bits) - 1; }

private:
    quint64 bits = 0; // 0: free; else tag << 32 | record number + 1
};

enum class HomeBits { High, Low };

class SlotTable {
public:
    explicit SlotTable(HomeBits home = HomeBits::High, int bits = 0) : homeBits(home) { resize(bits); }

    std::size_t size() const { return entries.size(); }
    std::size_t used() const { return count; }
    const Slot &operator[](std::size_t i) const { return entries[i]; }
    const Slot *data() const { return entries.data(); }

    // Where the search for a tag starts, as a value a loop that also writes memory can keep in
    // registers.
    struct Homes {
        int shift;
        std::size_t mask;
        std::size_t of(quint32 tag) const { return std::size_t((quint64(tag) >> shift) & mask); }
    };
    Homes homes() const { return {homeShift, mask}; }
    std::size_t homeOf(quint32 tag) const { return homes().of(tag); }
    std::size_t next(std::size_t i) const { return (i + 1) & mask; }

    // Where the one probe sequence of every lookup ends: at the first slot from tag's home on
    // with that tag whose record matches (match(record) is true), or else at the free slot where
    // a slot of the tag would go.
    template <typename Match>
    std::size_t search(quint32 tag, Match &&match) const
    {
        std::size_t i = homeOf(tag);
        while (!entries[i].isFree() && !(entries[i].tag() == tag && match(entries[i].record())))
            i = next(i);
        return i;
    }
    // The slot that search finds, or null if it ends at a free one.
    template <typename Match>
    const Slot *find(quint32 tag, Match &&match) const
    {
        const std::size_t i = search(tag, match);
        return entries[i].isFree() ? nullptr : &entries[i];
    }

    // Adds a slot not in the table, growing it first if it is full.
    void insert(Slot slot)
    {
        if (!hasRoom(size(), count + 1))
            resize(tableBits + 1);
        place(slot);
        ++count;
    }
    // The same, where a search for the slot's tag that found no match ended at i: there, unless
    // the table grows first.
    void insertAt(std::size_t i, Slot slot)
    {
        if (hasRoom(size(), count + 1)) {
            entries[i] = slot;
            ++count;
        } else {
            insert(slot);
        }
    }

    // Frees every slot, keeping the room.
    void clear()
    {
        std::fill(entries.begin(), entries.end(), Slot());
        count = 0;
    }

    // Gives the table's memory back, all but the smallest table's: it holds nothing then.
    void release()
    {
        LargeVector<Slot>().swap(entries);
        count = 0;
        resize(leastBits);
    }

    // The bits of the smallest table, of at least 2^least slots, that holds words slots.
    static int bitsFor(std::size_t words, int least)
    {
        int bits = least;
        while (!hasRoom(std::size_t(1) << bits, words)) {
            if (bits == 32)
                throw std::bad_alloc();
            ++bits;
        }
        return bits;
    }

private:
    // Even an empty table has slots, so that a lookup need not ask first whether it has any.
    static constexpr int leastBits = 4;

    static bool hasRoom(std::size_t size, std::size_t words) { return words * 10 <= size * 7; }

    // A table of 2^bits slots, at least 2^leastBits, holding the slots it held.
    void resize(int bits)
    {
        bits = qMax(bits, leastBits);
        if (bits > 32)
            throw std::bad_alloc();
        LargeVector<Slot> old(std::size_t(1) << bits);
        old.swap(entries);
        tableBits = bits;
        mask = entries.size() - 1;
        homeShift = homeBits == HomeBits::High ? 32 - bits : 0;
        for (const Slot slot : old) {
            if (!slot.isFree())
                place(slot);
        }
    }

    void place(Slot slot)
    {
        std::size_t i = homeOf(slot.tag());
        while (!entries[i].isFree())
            i = next(i);
        entries[i] = slot;
    }

    LargeVector<Slot> entries;
    std::size_t count = 0;
    int tableBits = 0;
    std::size_t mask = 0;
    int homeShift = 0;
    HomeBits homeBits;
};
