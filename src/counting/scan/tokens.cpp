// The verdict on a token's bytes.

#include "counting/scan/tokens.h"

#include "counting/scan/wordrules.h"

#include <QString>

namespace {

bool isContinuation(uchar c)
{
    return (c & 0xc0) == 0x80;
}

// Whether the Qt the program runs on decodes noncharacters to themselves, as Qt 5.15 and 6 do;
// earlier versions replaced them.
bool keepsNonCharacters()
{
    static const bool kept = [] {
        const QString decoded = QString::fromUtf8("\xef\xb7\x90\xef\xbf\xbe\xf0\x9f\xbf\xbf");
        return decoded == QString::fromUcs4(U"\ufdd0\ufffe\U0001ffff");
    }();
    return kept;
}

// The character of the valid UTF-8 sequence at p[i], and its length; 0 if the bytes there are
// no valid sequence, or, unless decoded, a surrogate or a noncharacter that Qt does not decode to
// itself.
qsizetype sequenceAt(const uchar *p, qsizetype i, qsizetype size, bool decoded, char32_t &c)
{
    const uchar lead = p[i];
    c = lead;
    const auto continues = [&](qsizetype at) { return at < size && isContinuation(p[at]); };
    qsizetype length = 0;
    if (lead >= 0xc2 && lead <= 0xdf && continues(i + 1)) {
        c = char32_t(lead & 0x1f) << 6 | (p[i + 1] & 0x3f);
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef && continues(i + 1) && continues(i + 2)) {
        c = char32_t(lead & 0x0f) << 12 | char32_t(p[i + 1] & 0x3f) << 6 | (p[i + 2] & 0x3f);
        // Below U+0800 is an overlong form, and U+D800 to U+DFFF are surrogates.
        length = c < 0x800 || (!decoded && c >= 0xd800 && c <= 0xdfff) ? 0 : 3;
    } else if (lead >= 0xf0 && lead <= 0xf4 && continues(i + 1) && continues(i + 2) && continues(i + 3)) {
        c = char32_t(lead & 0x07) << 18 | char32_t(p[i + 1] & 0x3f) << 12 | char32_t(p[i + 2] & 0x3f) << 6
                | (p[i + 3] & 0x3f);
        length = c < 0x10000 || c > 0x10ffff ? 0 : 4;
    }
    const bool nonCharacter = (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe;
    return length > 0 && (decoded || !nonCharacter || keepsNonCharacters()) ? length : 0;
}

} // namespace

qsizetype Tokens::characterAt(const char *bytes, qsizetype i, qsizetype size, bool decoded, char32_t &c, bool &invalid)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes);
    c = p[i];
    if (c < 0x80)
        return 1;
    const qsizetype length = sequenceAt(p, i, size, decoded, c);
    if (length > 0)
        return length;
    invalid = true;
    c = 0xfffd;
    return 1;
}

namespace {

// How many bytes from the start of a token are plain characters, whole: ASCII other than a comma
// or white space, and valid sequences of two to four bytes that are neither white space nor
// noncharacters, as most tokens are from their start to their end. The general loop takes the
// token on from there.
qsizetype plainPrefix(const uchar *p, qsizetype size)
{
    qsizetype i = 0;
    while (i < size) {
        const uchar lead = p[i];
        if (lead < 0x80) {
            if (lead == ',' || (lead >= '\t' && lead <= '\r'))
                break;
            ++i;
            continue;
        }
        char32_t c;
        const qsizetype length = sequenceAt(p, i, size, false, c);
        if (length == 0 || WordRules::mayBeSpace(c))
            break;
        i += length;
    }
    return i;
}

} // namespace

Tokens::TokenWord Tokens::wordOfToken(const char *bytes, qsizetype size, bool decoded)
{
    using WordRules::TokenUnit;
    // The plain characters the token starts with, if it is not decoded text, which it need not
    // look at again.
    const qsizetype plain = decoded ? 0 : plainPrefix(reinterpret_cast<const uchar *>(bytes), size);
    if (plain == size && size > 0)
        return {Verdict::Word, 0, size};
    qsizetype begin = plain > 0 ? 0 : -1; // where the first character starts
    qsizetype end = plain; // where the last one ends
    bool innerSpace = false; // a tab, vertical tab or form feed after a character
    bool spaceInside = false; // one of those with characters on both sides
    bool returnAfter = false; // a carriage return after a character
    bool returnInside = false; // one with characters on both sides
    bool invalid = false;
    for (qsizetype i = plain; i < size;) {
        char32_t c;
        const qsizetype length = characterAt(bytes, i, size, decoded, c, invalid);
        if (c == '\r') {
            returnAfter = begin >= 0;
            i += 1;
            continue;
        }
        switch (WordRules::tokenUnit(c)) {
        case TokenUnit::Rejecting:
            return {Verdict::NoWord};
        case TokenUnit::InnerSpace:
            innerSpace = begin >= 0;
            break;
        case TokenUnit::TrimmedSpace:
            break;
        case TokenUnit::Character:
            if (begin < 0)
                begin = i;
            spaceInside |= innerSpace;
            returnInside |= returnAfter;
            innerSpace = false;
            returnAfter = false;
            end = i + length;
            break;
        }
        i += length;
    }
    // The rest of the scan found no comma, so what decides now does not depend on the decoding.
    if (begin < 0 || spaceInside)
        return {Verdict::NoWord};
    if (invalid)
        return {Verdict::Decode};
    return {returnInside ? Verdict::WordWithoutReturns : Verdict::Word, begin, end};
}

qsizetype Tokens::encodeUtf8(QStringView text, char *out, bool &loneSurrogate)
{
    char *const start = out;
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = units[i];
        if (c < 0x80) {
            *out++ = char(c);
            continue;
        }
        if (c < 0x800) {
            *out++ = char(0xc0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3f));
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            c = QChar::surrogateToUcs4(char16_t(c), units[++i]);
            *out++ = char(0xf0 | (c >> 18));
            *out++ = char(0x80 | ((c >> 12) & 0x3f));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
            continue;
        }
        loneSurrogate |= QChar::isSurrogate(c);
        *out++ = char(0xe0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
    }
    return out - start;
}
