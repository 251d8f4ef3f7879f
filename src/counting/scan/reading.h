#pragma once

// Reading a text and counting its words: streamed through one thread, or, for a large regular
// file, in ranges cut at spaces and line feeds and counted on several threads. Either way the
// words, and so every report, are those of decoding the file whole (see decoding.h).

#include "counting/tally/tally.h"

#include <QStringView>
#include <QtGlobal>

#include <vector>

class QFile;
class QIODevice;

// How many bytes are read at a time: few enough to stay in a core's caches while their tokens
// are counted.
constexpr int readChunkSize = 1 << 16;

// Reads input (opened for reading) to its end on this thread, in chunks of about chunkSize bytes,
// and adds its words to the tally. Returns false if reading failed before the end.
bool tallyText(WordTally &tally, QIODevice &input, int chunkSize = readChunkSize);

// Counts the words of a regular file (opened for reading) whose size is size into sealed, which
// it replaces: the ranges starting at starts (the first at 0, each after a space or line feed, in
// order), on up to threads threads, each taking the next range left as it is done with one: two
// threads each into a tally of its own, merged at the end, more into a shared tally.
// Returns false if a range could not be read whole: a read failed, or the file is shorter than
// size now.
bool tallyRanges(SealedTally &sealed, const QFile &file, qint64 size, const std::vector<qint64> &starts, int threads);

// Where the parts of a file of size bytes begin that its ranges are cut from, for threads
// threads: each part is a quarter of a thread's share of what the parts before it leave, and at
// least a mebibyte, so that the parts shrink towards the end of the file, and the last ones the
// threads take are short enough that they end together, although parts of one size can take
// twice as long as one another to count. The first begins at 0.
std::vector<qint64> rangeParts(qint64 size, int threads);

// Where to cut a file of size bytes into ranges: 0, then, for each of its parts after the first,
// which begin at parts, the position after its first space or line feed (where no word can go
// on, and no UTF-8 sequence) if that lies in the part and within 16 KiB of its start. So fewer
// ranges where tokens are long, and one for a file with no separator past its first part.
// Returns an empty list if the file could not be read.
std::vector<qint64> cutAtSeparators(const QFile &file, qint64 size, const std::vector<qint64> &parts);

// How many threads are worth running on a file of size bytes: as many as the process may run on,
// at most one for every 4 MiB, so 1 for a small file.
int countingThreads(qint64 size);

// Adds every word of text, decoded already, carriage returns dropped, to the tally.
void tallyWords(WordTally &tally, QStringView text);

// Counts the words of input the fastest sound way: tallyRanges for a large regular file that has
// no UTF-16 or UTF-32 byte-order mark, tallyText for anything else. Returns false if reading
// failed, or if a regular file changed while it was read: it is shorter at the end than it was
// at the start, or it has the same size and another modification time (it was written in place).
// A file that grew is counted as it was when the count began (a file with a wide byte-order mark,
// which is read through QTextStream, to its new end): a state the file was in if it only grew,
// which its size and modification time cannot tell from one also written in place. A regular
// file whose size is not its length (those of /proc and /sys) is read to its end.
bool tallyInput(SealedTally &sealed, QIODevice &input);
