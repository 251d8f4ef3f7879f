#pragma once

// What a word is, written down once.
//
// The text is cut into tokens at spaces and line feeds; each token is trimmed of white space at
// both ends, as QChar::isSpace defines it (the ASCII white space and the Unicode spaces such as
// the no-break space); a trimmed token is a word if it is not empty and holds no comma and none
// of the other ASCII white-space characters (tab, vertical tab, form feed, carriage return).
// Other punctuation and letter case are part of the word, so "the", "The" and "the." are three
// words, and "red," is no word at all. Carriage returns are dropped from the text before it is
// cut, as a text-mode read drops them.
//
// The byte classifiers (simd/classify.h) mirror kindOf for the bytes of UTF-8; the verdict on a
// token's bytes (tokens.h) mirrors checkedToken; both are tested against what is here.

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

enum Kind : unsigned char { Plain, Separator, Suspect };

// What a code unit, or a byte of UTF-8, means to the word rules. Separator: space and line feed,
// whose bytes no other character's UTF-8 holds. Suspect: the rejecting ASCII, and everything
// beyond ASCII, which may be white space that trimming removes.
constexpr Kind kindOf(char16_t c)
{
    if (c == u' ' || c == u'\n')
        return Separator;
    if (c >= 0x80 || isRejectingAscii(c))
        return Suspect;
    return Plain;
}

// Whether a character beyond ASCII may be white space in some version of Unicode that Qt
// follows: only these are asked of QChar::isSpace, so that the letters of a word cost no call.
constexpr bool mayBeSpace(char32_t c)
{
    return c == 0x85 || c == 0xa0 || c == 0x1680 || c == 0x180e || (c >= 0x2000 && c <= 0x200f)
            || (c >= 0x2028 && c <= 0x202f) || (c >= 0x205f && c <= 0x206f) || c == 0x3000;
}

// Whether trimming removes a character beyond ASCII.
inline bool isTrimmedSpace(char32_t c)
{
    return mayBeSpace(c) && QChar::isSpace(uint(c));
}

// The token with white space trimmed from both ends, or an empty view if the trimmed token
// holds a rejecting code unit. The token's carriage returns must be dropped first.
QStringView checkedToken(QStringView token);

// What a character of a token tells of it while the token is still being read. The token is no
// word once it holds a Rejecting one, or an InnerSpace one with a Character on both sides;
// TrimmedSpace and InnerSpace at its ends are trimmed away.
enum class TokenUnit { Character, TrimmedSpace, InnerSpace, Rejecting };

inline TokenUnit tokenUnit(char32_t c)
{
    if (c == u',')
        return TokenUnit::Rejecting;
    if (c < 0x80)
        return isRejectingAscii(char16_t(c)) ? TokenUnit::InnerSpace : TokenUnit::Character;
    return isTrimmedSpace(c) ? TokenUnit::TrimmedSpace : TokenUnit::Character;
}

} // namespace WordRules
