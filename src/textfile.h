#pragma once

#include <QString>

// Reads the whole text file at path (a file name or a resource path beginning with ":/") in
// text mode, with QTextStream's default decoding (the locale's encoding on Qt 5, UTF-8 on Qt 6),
// overridden by a Unicode byte-order mark; carriage returns are dropped. Returns the empty string
// if it cannot be opened.
QString loadTextFile(const QString &path);
