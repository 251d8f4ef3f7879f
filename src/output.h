#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QTextStream>

#include <cstdio>

// Call in main before the command line is parsed. The parser prints the help and version texts
// itself and ends the process with exit(), so the check that finish() makes is made at every
// exit. A write beyond the file size limit fails (EFBIG) instead of killing the process.
void checkOutputAtExit();

// Remembers why writing to standard output failed, if it just did; call it after each flush, while
// errno still tells the reason.
void noteWriteError();

// Writes the pieces to standard output as one statement: a stream of its own, flushed when the
// statement ends, so that each message or document reaches the terminal whole and in order.
template <typename... Pieces>
void printToStdout(const Pieces &...pieces)
{
    {
        QTextStream out(stdout);
        (out << ... << pieces);
    }
    noteWriteError();
}

// Writes bytes to standard output as they are, not decoded and encoded again (a file or program
// name need not be UTF-8), as one statement flushed at its end like printToStdout's.
void printBytesToStdout(const QByteArray &bytes);

// Standard output as a device for blocks of bytes written as they are. Each write is checked at
// once, so that a failure keeps its reason for finish() to report.
class StandardOutput : public QIODevice {
public:
    StandardOutput();
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;
};

// Ends the process with status, after making sure that everything written to standard output
// has reached it. A failed write (a full disk, a closed terminal) is reported on standard error
// and ends the process with status 1; a reader that went away (a broken pipe) ends it quietly.
[[noreturn]] void finish(int status);

// The status that finish() is ending the process with, once everything written has reached
// standard output and the exit handlers run; -1 before.
int finishingStatus();
