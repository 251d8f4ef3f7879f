#pragma once

// A plain model of the word rules, for checking the fast tokenizer against: replace line feeds
// by spaces, trim, split at every space, trim each piece, keep the pieces that are non-empty and
// hold no comma and none of the six ASCII white-space characters.

#include <QString>
#include <QStringList>

inline QStringList modelWords(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QStringList words;
    for (const QString &part : text.trimmed().split(QLatin1Char(' '), Qt::KeepEmptyParts)) {
        const QString token = part.trimmed();
        bool rejected = token.isEmpty();
        for (const QChar c : token)
            rejected |= QStringLiteral(", \t\n\v\f\r").contains(c);
        if (!rejected)
            words << token;
    }
    return words;
}
