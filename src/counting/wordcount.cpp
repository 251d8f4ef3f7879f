// Why the counting works the way it does: the file is streamed in pieces rather than read whole,
// words are counted as the UTF-8 bytes they arrive in, decoded only where the bytes could differ
// from the word, and the tally keeps each distinct word once, so memory is bounded by the
// vocabulary, not by the file; a large file is counted in ranges on every core; only the distinct
// words are ever sorted. The words and the report order are those of decoding the file whole as
// QString::fromUtf8 does (or by its UTF-16 or UTF-32 byte-order mark), dropping carriage
// returns, splitting it at spaces and tallying in an ordered map.

#include "counting/wordcount.h"

#include "counting/report/reports.h"
#include "counting/scan/reading.h"
#include "counting/scan/wordscan.h"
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
    SealedTally tally;
    if (!tallyInput(tally, input))
        return false;
    printReport(out, tally, sortByWord, countOnly, System::availableProcessors());
    return true;
}
