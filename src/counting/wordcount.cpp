// Why the counting works the way it does: the file is streamed in pieces rather than read whole,
// words are views into the piece rather than strings of their own, and the tally stores each
// distinct word once, so memory is bounded by the vocabulary, not by the file; a large file is
// counted in ranges on every core; only the distinct words are ever sorted. The decoding, the
// word rules and the report order are those of reading the file whole with a text-mode
// QTextStream, splitting it at spaces and tallying in an ordered map.

#include "counting/wordcount.h"

#include "counting/report/reports.h"
#include "counting/scan/reading.h"
#include "counting/scan/wordscan.h"
#include "counting/tally/tally.h"
#include "platform/system.h"

QStringList extractWords(QStringView text)
{
    QStringList words;
    forEachWord(text, [&words](QStringView word) { words.append(word.toString()); });
    return words;
}

bool countWords(QIODevice &input, QIODevice &out, bool sortByWord, bool countOnly)
{
    System::tuneAllocator();
    WordTally tally;
    if (!tallyInput(tally, input))
        return false;
    printReport(out, tally, sortByWord, countOnly, System::availableProcessors());
    return true;
}
