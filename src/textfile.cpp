/*
 * Decodes a whole file into one string; an unopenable file's result equals an empty one's.
 */
#include "textfile.h"

#include <QFile>
#include <QTextStream>

QString loadTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    return in.readAll();
}
