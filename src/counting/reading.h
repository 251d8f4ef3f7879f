#pragma once

// Reading a text and counting its words: streamed through one thread, or, for a large regular
// file, in ranges cut at line feeds and counted on several threads.
//
// The text is decoded as Qt decodes a whole file: UTF-8, as QString::fromUtf8 does, unless the
// file starts with a byte-order mark of UTF-16 or UTF-32, which a text-mode QTextStream then
// decodes by; a UTF-8 mark at the start is skipped; every carriage return is dropped after
// decoding. The UTF-8 text is decoded in pieces cut where that cannot change the result, so the
// words are the same wherever the reads fall: a sequence cut short by a read, or by the end of the
// file, is replaced as it would be anywhere else. (QTextStream replaces an invalid sequence that
// straddles two of its 16 KiB reads by one U+FFFD instead of one per byte, and drops one at the
// end of the file.)

#include "counting/tally.h"

#include <QtGlobal>

#include <vector>

class QFile;
class QIODevice;

// How many bytes are read and decoded at a time. A chunk's decoded text stays below the size
// that the allocator maps afresh for each request (see countWords): mapping and faulting in half
// a megabyte for every chunk took a third of the time.
constexpr int readChunkSize = 1 << 16;

// Reads input (opened for reading) to its end on this thread, in chunks of about chunkSize bytes,
// and adds its words to the tally. Returns false if reading failed before the end.
bool tallyText(WordTally &tally, QIODevice &input, int chunkSize = readChunkSize);

// Counts the words of a regular file (opened for reading) whose size is size into tally, which
// it replaces: on one thread per range, the ranges starting at starts (the first at 0, each after
// a line feed, in order). Returns false if a range could not be read.
bool tallyRanges(WordTally &tally, QFile &file, qint64 size, const std::vector<qint64> &starts);

// Where to cut a file of size bytes into ranges for threads threads: 0, then the position after
// the first line feed at or past each threads-th part of the file. Fewer ranges where lines are
// long. Returns an empty list if the file could not be read.
std::vector<qint64> cutAtLineFeeds(QFile &file, qint64 size, int threads);

// How many threads are worth running on a file of size bytes: as many as the process may run on
// (its CPU affinity), at most one for every few megabytes, so 1 for a small file.
int countingThreads(qint64 size);

// Adds every word of text to the tally.
void tallyWords(WordTally &tally, QStringView text);

// Counts the words of input the fastest sound way: tallyRanges for a large regular file that has
// no UTF-16 or UTF-32 byte-order mark, tallyText for anything else. Returns false if reading failed.
bool tallyInput(WordTally &tally, QIODevice &input);
