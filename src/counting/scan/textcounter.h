#pragma once

// Counting the words of a text that arrives in pieces.
//
// Each piece is decoded, appended to what is pending of the last one, and counted up to its last
// separator, so that no word is split; the rest waits for the next piece. Of a piece of UTF-8
// bytes only the start, up to its first separator, and the rest after its last are decoded so;
// the whole tokens between are found on the bytes, a token of up to twenty bytes of plain ASCII
// is keyed and hashed as those bytes, a short one of ASCII and letters of U+0080 to U+00FF keyed
// as its code units once the lead bytes of those letters are taken out, a longer one of ASCII
// widened as it stands, and only the others are decoded, each alone, up to a comma if they hold
// one (see Decoding::decodeToken); in a piece whose tokens are mostly tiny, one or two bytes of
// plain ASCII, those are counted by their bytes alone. Words are hashed as they are found and
// handed on in batches. A pending token that can no longer be a word, because it holds a comma,
// or a tab, vertical tab or form feed with other characters on both sides, is dropped along with
// the rest of it up to the next separator, which is looked for on the bytes, undecoded; and white
// space that trimming will remove is not kept. So text that never separates its tokens (minified
// data, say) is neither kept whole nor decoded.

#include "counting/tally/tally.h"

#include <QChar>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

// Where a counter's words go: batches of at most batchSize pending words, each with its count,
// and how many occurrences they stand for.
using WordBatches = std::function<void(PendingWord *words, int count, qint64 occurrences)>;

class TextCounter {
public:
    // Counts into tally, or hands the words to batches, hashed with the keys of first, the tally
    // they are looked up in first, where their home slots are fetched. atStart: the text begins
    // the file, so a UTF-8 byte-order mark at its start is skipped.
    TextCounter(WordTally &tally, bool atStart);
    TextCounter(const WordTally &first, WordBatches batches, bool atStart);

    // Decodes and counts as many of the UTF-8 bytes as can be decoded apart from those that
    // follow, all of them if last, and returns how many; the rest is for the next call.
    qsizetype addBytes(const char *bytes, qsizetype size, bool last);
    // Counts decoded text, carriage returns dropped.
    void addText(const QChar *units, qsizetype size);
    // Counts what is pending as the text's last word, and hands on the tiny tokens counted apart:
    // the count of a text is not whole before.
    void finish();

private:
    class Batch;
    bool countAsciiToken(Batch &batch, const char *bytes, qsizetype length, qsizetype readable, char16_t *out,
                         qsizetype &used);
    bool countOtherToken(Batch &batch, const char *bytes, qsizetype length, qsizetype readable, char16_t *out,
                         qsizetype &used);
    void append(const char16_t *units, qsizetype size);
    void appendDecoded(const char *bytes, qsizetype size);
    void countBytes(const char *bytes, qsizetype size);
    template <bool TinyApart>
    void countTokens(const char *bytes, qsizetype size);
    void handOnTiny();
    void setPending(qsizetype size);
    void countNew(qsizetype from);
    void countUpTo(qsizetype end);
    void watchPending();

    const WordTally &lookedUpFirst;
    const WordBatches batches;
    bool atStart; // nothing of the file decoded yet
    std::vector<char16_t> text; // the pending text, then wordPadding NULs
    std::vector<char16_t> wide; // the words of a batch counted from bytes
    // Tiny tokens, of one or two bytes of plain ASCII, counted by their bytes in a table of their
    // own in the pieces where they are most of the tokens (a hex dump, columns of digits), and
    // handed on with their counts when the counter finishes (or before their counts could pass
    // 32 bits).
    struct Tiny {
        std::unique_ptr<quint32[]> counts; // by tinyIndex, made when first needed
        std::vector<quint32> seen; // the indexes counted since the counts were handed on
        qint64 counted = 0; // the bytes of the pieces counted so since then: more than their tokens
    } tiny;
    qsizetype pending = 0;
    bool skipping = false; // dropping the rest of a rejected token
    // What the pending token holds, from watched on.
    struct Watch {
        qsizetype watched = 0;
        bool seenCharacter = false; // a code unit that trimming keeps
        qsizetype characterEnd = 0; // where the last of them ends
        bool spaceAfterCharacter = false; // an inner space after one
    } watch;
};
