#include "counting/wordcount.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Why the counting works the way it does: the file is streamed in pieces rather than read whole,
// words are views into the piece rather than strings of their own, and the tally stores each
// distinct word once, so memory is bounded by the vocabulary, not by the file; a large file is
// counted in ranges on every core; only the distinct words are ever sorted. The decoding, the
// word rules and the report order are those of reading the file whole with a text-mode
// QTextStream, splitting it at spaces and tallying in an ordered map.

bool countWords(QIODevice &input, QIODevice &out, bool sortByWord, bool countOnly)
{
#if defined(__GLIBC__)
    // Blocks of half a megabyte and more are mapped from the system and given back when freed.
    // Without a fixed threshold, glibc raises it as large blocks are freed and keeps the hash
    // tables outgrown while merging in each thread's heap, a third more at the peak.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    // The counting threads allocate little once they run; two heaps serve them, rather than one
    // each, whose reserved address space would fail a run under a tight ulimit -v.
    mallopt(M_ARENA_MAX, 2);
#endif
    WordTally tally;
    if (!tallyInput(tally, input))
        return false;
    printReport(out, tally, sortByWord, countOnly, availableThreads());
    return true;
}
