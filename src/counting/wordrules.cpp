#include "counting/wordrules.h"

#include "counting/wordcount.h"

QStringView WordRules::checkedToken(QStringView token)
{
    const QStringView word = token.trimmed();
    for (const QChar c : word) {
        // Inside a token, an ASCII code unit that is not plain is a comma or white space.
        if (c.unicode() < 0x80 && kindOf(c.unicode()) != Plain)
            return QStringView();
    }
    return word;
}

QStringList extractWords(QStringView text)
{
    QStringList words;
    forEachWord(text, [&words](QStringView word) { words.append(word.toString()); });
    return words;
}
