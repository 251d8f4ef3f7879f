#pragma once

// A plain model of reading and of the word rules, for checking the fast reader and tokenizer
// against: decode the file whole (modelText), replace line feeds by spaces, trim, split at every
// space, trim each piece, keep the pieces that are non-empty and hold no comma and none of the six
// ASCII white-space characters.

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTextStream>

// The text of a file's bytes, decoded whole: UTF-16 or UTF-32 by a text-mode QTextStream when a
// byte-order mark says so, otherwise UTF-8 as QString::fromUtf8 decodes it (which skips one
// byte-order mark at the start, and with the size given keeps NULs), carriage returns dropped
// after decoding.
inline QString modelText(const QByteArray &bytes)
{
    if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff")
        || bytes.startsWith(QByteArray("\0\0\xfe\xff", 4))) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly | QIODevice::Text);
        return QTextStream(&buffer).readAll();
    }
    return QString::fromUtf8(bytes.constData(), int(bytes.size())).remove(QLatin1Char('\r'));
}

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
