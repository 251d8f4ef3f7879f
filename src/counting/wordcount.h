#pragma once

// Counting the words of a text file: the word rules, the reading, the tally and the reports.

#include "counting/reading.h"
#include "counting/reports.h"
#include "counting/tally.h"

#include <QStringList>
#include <QStringView>

class QIODevice;

// The words of text, in order, repeats kept.
QStringList extractWords(QStringView text);

// Counts the words of input (opened for reading) and writes the report the flags select to out.
// Returns false, having written nothing, if the input could not be read to its end.
bool countWords(QIODevice &input, QIODevice &out, bool sortByWord, bool countOnly);
