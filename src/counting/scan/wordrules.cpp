// The check of a token that holds suspect code units.

#include "counting/scan/wordrules.h"

QStringView WordRules::checkedToken(QStringView token)
{
    const QStringView word = token.trimmed();
    for (const QChar c : word) {
        if (isRejectingAscii(c.unicode()))
            return QStringView();
    }
    return word;
}
