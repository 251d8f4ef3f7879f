#include "counting/wordrules.h"

#include "counting/wordcount.h"

namespace {

// QChar::isSpace, worked out here for most code units: below U+1680, the only white space beyond
// ASCII is U+0085 and the no-break space.
bool isSpace(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    if (c < 0x1680)
        return c == 0x85 || c == 0xa0;
    return QChar::isSpace(c);
}

} // namespace

QStringView WordRules::checkedToken(QStringView token)
{
    const char16_t *begin = token.utf16();
    const char16_t *end = begin + token.size();
    while (begin < end && isSpace(*begin))
        ++begin;
    while (end > begin && isSpace(end[-1]))
        --end;
    for (const char16_t *p = begin; p < end; ++p) {
        // Inside a token, an ASCII code unit that is not plain is a comma or white space.
        if (*p < 0x80 && kindOf(*p) != Plain)
            return QStringView();
    }
    return QStringView(begin, end - begin);
}

QStringList extractWords(QStringView text)
{
    QStringList words;
    forEachWord(text, [&words](QStringView word) { words.append(word.toString()); });
    return words;
}
