#pragma once

// Counting the words of a text file: what the program asks of the counting.

#include <QStringList>
#include <QStringView>

class QIODevice;

// The words of text, in order, repeats kept.
QStringList extractWords(QStringView text);

// Counts the words of input (opened for reading) and writes the report the flags select to out.
// Returns false, having written nothing, if the input could not be read to its end or changed
// while it was read. Throws std::bad_alloc, having written nothing, if memory ran out.
bool countWords(QIODevice &input, QIODevice &out, bool sortByWord, bool countOnly);
