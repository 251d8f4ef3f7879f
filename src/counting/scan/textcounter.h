#pragma once

// Counting the words of a text that arrives in pieces of bytes.
//
// The whole tokens of a piece, from after its first separator to its last, are found on the
// bytes and counted as they stand where their bytes are their word (see tokens.h); only the
// others are decoded, each alone. The token that runs on from one piece into the next waits as
// its bytes (see pendingtoken.h). In a piece whose tokens are mostly tiny, one or two bytes of
// plain ASCII, those are counted by their bytes in a table of their own. Words are hashed as
// they are found and handed on in batches.

#include "counting/scan/pendingtoken.h"
#include "counting/scan/tokens.h"
#include "counting/tally/tally.h"

#include <QChar>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

// Where a counter's words go: batches of at most batchSize pending words, and how many
// occurrences they stand for.
using WordBatches = std::function<void(PendingWord *words, int size, qint64 occurrences)>;

class TextCounter {
public:
    // Counts into tally, or hands the words to batches, hashed with the keys of first, the tally
    // they are looked up in first, where their homes are fetched. startsFile: the text begins
    // the file, so a UTF-8 byte-order mark at its start is skipped.
    TextCounter(WordTally &tally, bool startsFile);
    TextCounter(const WordTally &first, WordBatches batches, bool startsFile);

    // Counts the bytes of UTF-8 that follow those counted before; wordPadding bytes after them
    // must be readable.
    void addBytes(const char *bytes, qsizetype size);
    // Counts text that follows the text counted before, decoded from a file with a UTF-16 or
    // UTF-32 byte-order mark, carriage returns dropped. A counter takes bytes or text, not both.
    void addText(const QChar *units, qsizetype size);
    // Counts the token that is pending as the text's last, and hands on the tiny tokens counted
    // apart: the count of a text is not whole before.
    void endText();

private:
    class Batch;
    void countPending();
    void countTokens(const char *bytes, qsizetype size);
    template <bool TinyApart>
    void countTokensOf(const char *bytes, qsizetype size);
    static bool countWord(Batch &batch, const char *bytes, qsizetype size, const Tokens::TokenWord &word, char *out,
                          qsizetype &used);
    void handOnTiny();

    const WordTally &lookedUpFirst;
    const WordBatches batches;
    bool decoded = false; // counting text, not bytes
    PendingToken token;
    bool open = true; // a token runs on into what comes next
    bool skipping = false; // dropping the rest of a token that is no word
    WordTally *tallyOfLoneSurrogates; // where a word with a lone surrogate is noted, if known
    std::vector<char> words; // the bytes of the words decoded in a batch
    std::vector<char> textBytes; // text as UTF-8, for addText
    char16_t heldSurrogate = 0; // a high surrogate that ended the last text
    // Tiny tokens, of one or two bytes of plain ASCII, counted by their bytes in a table of their
    // own in the pieces where they are most of the tokens (a hex dump, columns of digits), and
    // handed on with their counts when the counter finishes (or before their counts could pass
    // 32 bits).
    struct Tiny {
        std::unique_ptr<quint32[]> counts; // by tinyIndex, made when first needed
        std::vector<quint32> seen; // the indexes counted since the counts were handed on
        qint64 counted = 0; // the bytes of the pieces counted so since then: more than their tokens
    } tiny;
};
