#pragma once

// A token's bytes and the word they make, without decoding where that cannot change the word.
//
// A word is kept as its UTF-8 bytes. A token that is valid UTF-8 is its own word, or a part of
// its bytes is, once white space is trimmed off its ends and its carriage returns are dropped (as
// a text-mode read drops them); a comma, or a tab, vertical tab or form feed inside, makes it no
// word. Any other token (invalid bytes, or a noncharacter where Qt decodes it to another
// character) is decoded as the text is decoded whole and its word encoded back into bytes.

#include <QStringView>
#include <QtGlobal>

namespace Tokens {

// Word: the bytes [begin, end) are the word. WordWithoutReturns: they are, once their carriage
// returns are dropped. NoWord. Decode: only decoding tells.
enum class Verdict { Word, WordWithoutReturns, NoWord, Decode };

// The verdict on the size bytes of a token that is not the first of the file, which hold no
// space or line feed; for a Word, [begin, end) are its bytes. decoded: the bytes are text decoded
// already (a UTF-16 or UTF-32 file's) as encodeUtf8 writes it, whose every sequence stands for
// its character, a lone surrogate and a noncharacter too, and which holds no carriage return: it
// is never to be decoded again.
struct TokenWord {
    Verdict verdict;
    qsizetype begin = 0;
    qsizetype end = 0;
};
TokenWord wordOfToken(const char *bytes, qsizetype size, bool decoded = false);

// The character at bytes[i] of the size bytes, and the length of its sequence: U+FFFD, which
// trimming keeps like any character, for a byte that starts no valid sequence, as decoding makes
// one or more of them; invalid is set then. decoded as for wordOfToken.
qsizetype characterAt(const char *bytes, qsizetype i, qsizetype size, bool decoded, char32_t &c, bool &invalid);

// The most bytes encodeUtf8 writes for text.
inline qsizetype utf8Bound(qsizetype units)
{
    return 3 * units;
}

// Writes text as UTF-8 at out and returns how many bytes it wrote: a surrogate pair as the four
// bytes of its character, a lone surrogate, which only a UTF-16 or UTF-32 file can hold, in the
// three bytes of its code unit, so that distinct texts stay distinct; loneSurrogate is set if
// there was one.
qsizetype encodeUtf8(QStringView text, char *out, bool &loneSurrogate);

// Whether the three bytes at p are a lone surrogate as encodeUtf8 writes one.
inline bool isLoneSurrogate(const char *p)
{
    return uchar(p[0]) == 0xed && uchar(p[1]) >= 0xa0;
}

} // namespace Tokens
