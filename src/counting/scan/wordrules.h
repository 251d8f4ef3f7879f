#pragma once

// What a word is, written down once.
//
// The text is cut into tokens at spaces and line feeds; each token is trimmed of white space at
// both ends, as QChar::isSpace defines it (the ASCII white space and the Unicode spaces such as
// the no-break space); a trimmed token is a word if it is not empty and holds no comma and none
// of the other ASCII white-space characters (tab, vertical tab, form feed, carriage return).
// Other punctuation and letter case are part of the word, so "the", "The" and "the." are three
// words, and "red," is no word at all.
//
// The fast scanner (wordscan.h) classifies code units by kindOf; a token that holds a Special
// code unit is checked by checkedToken. A reader that must drop a long token early, before its
// end is known, asks tokenUnit.

#include <QChar>
#include <QStringView>
#include <QtGlobal>

namespace WordRules {

// The ASCII code units that reject a token unless trimming removes them: the comma and the
// ASCII white space that does not separate.
constexpr bool isRejectingAscii(char16_t c)
{
    return c == u',' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r';
}

enum Kind : unsigned char { Plain, Separator, Special };

// What a UTF-16 code unit means to the word rules. Separator: space and line feed. Special: the
// rejecting ASCII code units, and everything beyond ASCII, which may be white space that
// trimming removes.
constexpr Kind kindOf(char16_t c)
{
    if (c == u' ' || c == u'\n')
        return Separator;
    if (c >= 0x80 || isRejectingAscii(c))
        return Special;
    return Plain;
}

// Whether a code unit separates tokens: a space or a line feed (whose byte no other character's
// UTF-8 holds, so that a byte of UTF-8 is told the same way).
constexpr bool isSeparator(char16_t c)
{
    return kindOf(c) == Separator;
}

// The token with white space trimmed from both ends, or an empty view if the trimmed token
// holds a rejecting code unit.
QStringView checkedToken(QStringView token);

// What a code unit of a token tells of it while the token is still being read. The token is no
// word once it holds a Rejecting code unit, or an InnerSpace one with a Character on both sides;
// TrimmedSpace and InnerSpace at its ends are trimmed away.
enum class TokenUnit { Character, TrimmedSpace, InnerSpace, Rejecting };

inline TokenUnit tokenUnit(char16_t c)
{
    if (c == u',')
        return TokenUnit::Rejecting;
    if (isRejectingAscii(c))
        return TokenUnit::InnerSpace;
    if (QChar::isSpace(c))
        return TokenUnit::TrimmedSpace;
    return TokenUnit::Character;
}

} // namespace WordRules
