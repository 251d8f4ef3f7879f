#pragma once

// What lexitally asks of the operating system, behind one interface: the processors it may run
// on and where its threads start, reading a file at an offset, a regular file's size and time
// stamps, huge pages, the C library's allocator, the program's arguments, opening the input file,
// guarding the standard streams and telling whether standard output is a terminal. Each platform
// implements it in a source of its own (system_posix.cpp, system_win32.cpp), so that a port adds
// a file rather than conditions all through the code.

#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <cstdio>

class QByteArray;
class QFile;
class QString;

// That a function writes at most as many bytes into a buffer argument as a size argument says,
// which lets a fortified build check the calls it makes with them.
#if defined(__GNUC__) && !defined(__clang__)
#define SYSTEM_WRITES_BUFFER(buffer, size) __attribute__((access(write_only, buffer, size)))
#else
#define SYSTEM_WRITES_BUFFER(buffer, size)
#endif

namespace System {

// How many processors the process may run on at once: those of its CPU affinity, fewer where a
// CPU quota allows less; at least 1.
int availableProcessors();

// The processor the calling thread runs on, for settleOnProcessor; -1 where it cannot be told.
int processorToStartOn();

// Moves the calling thread, the helper-th (from 1) that a thread on processor starter started,
// to a processor of its affinity (its starter's) of its own, the helper-th after starter's, and
// lets it run on all of them again from there; it keeps that set even if the processors the
// system gives the process change later. The kernel puts a thread that a process starts early in
// its life on its starter's processor, which it then takes turns with for tens of milliseconds
// while other processors idle. On Linux only, elsewhere a no-op, and a no-op where the
// thread cannot be moved; allocates nothing that could throw, so that a thread may call it first
// thing.
void settleOnProcessor(int starter, int helper) noexcept;

// A regular file as it was at one moment: its size, the time it was last modified and the time
// it last changed, so that a count can tell whether the file changed while it was read. A writer
// may put the modification time back (touch -d, rsync --inplace -t), but the change time is set
// by the system on every write and every change of the times.
struct FileState {
    qint64 size = -1; // -1: not a regular file, or its state cannot be told
    qint64 modified = 0; // nanoseconds since the epoch
    qint64 changed = 0; // nanoseconds since the epoch; 0 where it cannot be told
    bool isRegular() const { return size >= 0; }
    friend bool operator==(const FileState &a, const FileState &b)
    {
        return a.size == b.size && a.modified == b.modified && a.changed == b.changed;
    }
};

// The state of the file open on file now.
FileState fileState(const QFile &file);

// Reads up to size bytes at offset of the file open on file, without moving its position and
// safely from several threads at once; retries interrupted and short reads, so fewer bytes than
// asked for mean the end of the file. Returns how many bytes were read, or -1 on an error.
qint64 readAt(const QFile &file, char *data, qint64 size, qint64 offset) SYSTEM_WRITES_BUFFER(2, 3);

// The size of a huge page, and the advice that the memory at address (aligned to one) be backed
// by huge pages where the system gives them; a no-op where it has none to give.
constexpr std::size_t hugePageSize = std::size_t(2) << 20;
void adviseHugePages(void *address, std::size_t bytes);

// Gives back to the system the pages that lie wholly within [address, address + bytes) of memory
// the program holds and does not read again before it writes it; a no-op where it cannot.
void releaseMemory(void *address, std::size_t bytes);

// Tunes the C library's allocator for a count, once, before it starts.
void tuneAllocator();

// The program's arguments, its name first, for the command line parser: those of
// QCoreApplication::arguments(), except that on Windows a wildcard is expanded as the C
// run-time expands argv when the program links its expansion in.
QStringList commandLineArguments();

// Why the input file could not be opened.
enum class OpenFailure { None, NotFound, NotReadable };

// Opens the input file for reading on file, in text mode. name is the file name as the command
// line parser gives it and bytes the argument as the program received it: on POSIX systems the
// bytes name the file (a name need not be UTF-8), on Windows the name does (its command line is
// UTF-16). A directory is not readable. /dev/stdin names standard input, on Windows too.
OpenFailure openInputFile(const QString &name, const QByteArray &bytes, QFile &file);

// Whether standard output is a terminal (on Windows, a console), which acts on the control
// characters it is given rather than keeping them.
bool standardOutputIsTerminal();

// Call first in main: if standard output or standard error is closed, the next file opened would
// take its place and receive the program's output; they are held by a device that cannot be
// written instead, so that writing to them fails as writing to a closed stream should.
void holdClosedOutputs();

// Writes size bytes of UTF-8 text to stream, standard output or standard error, through the C
// library's buffer. Where the stream is a console that would show bytes in a code page of its
// own (a Windows console), the text is written to it as UTF-16 instead, so that it shows every
// letter; a sequence that a write cuts off is kept for the next. Returns whether all of it was
// written; if not, errno says why.
bool writeText(std::FILE *stream, const char *data, std::size_t size);

// Whether error, the errno of a failed write to standard output, says that the reader at the
// other end of a pipe went away.
bool isBrokenPipe(int error);

// Makes a write beyond the file size limit fail with an error, rather than ending the process by
// a signal, so that it is reported like any other failed write.
void reportFileSizeLimitAsError();

} // namespace System
