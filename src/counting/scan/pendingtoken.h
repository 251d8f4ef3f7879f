#pragma once

// The token that runs on from one piece of a text into the next, kept as its bytes until a
// separator ends it.
//
// A long one is watched as it grows: once it can no longer be a word (it holds a comma, or a tab,
// vertical tab or form feed with characters on both sides) it is dropped, and what trimming is
// certain to remove is not kept: the white space before its first character, and all but one
// tab of a run after its last that holds one (which still rejects the token if a character
// follows, and is trimmed away if none does). So text that never separates its tokens, such as
// minified data, is not kept whole.

#include <QtGlobal>

#include <vector>

class PendingToken {
public:
    // startsFile: the token is the first of the file, where a byte-order mark is skipped.
    // decoded: the bytes are decoded text (see Tokens::wordOfToken).
    PendingToken(bool startsFile, bool decoded);

    // Appends bytes of the token; returns false once it can no longer be a word, after which it
    // holds nothing until cleared.
    bool append(const char *bytes, qsizetype size);
    // The token's bytes so far, followed by a space and padding, for counting it as a whole one.
    const char *ended();
    qsizetype size() const { return pending; }
    // Empty again, for the next token.
    void clear();

private:
    void watch();
    void setSize(qsizetype size);

    std::vector<char> bytes; // the token, then a space and padding
    qsizetype pending = 0;
    bool atStart;
    bool decoded;
    // What the token holds, of its bytes before watched.
    qsizetype watched = 0;
    bool seenCharacter = false; // one that trimming keeps
    qsizetype characterEnd = 0; // where the last of them ends
    bool spaceAfterCharacter = false; // a tab, vertical tab or form feed after one
    bool rejected = false;
};
