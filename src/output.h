#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QTextStream>

// Call in main before the command line is parsed: the check that exitWith() makes is then made at
// every exit, also one that does not go through exitWith(). A write beyond the file size limit
// fails (EFBIG) instead of killing the process.
void checkOutputAtExit();

// Remembers why writing to standard output failed, if it just did; call it after each flush, while
// errno still tells the reason.
void noteWriteError();

// The pieces as a QTextStream writes them: in UTF-8 (with Qt 5, in the locale's encoding).
template <typename... Pieces>
QByteArray streamed(const Pieces &...pieces)
{
    QByteArray bytes;
    {
        QTextStream out(&bytes, QIODevice::WriteOnly);
        (out << ... << pieces);
    }
    return bytes;
}

// Writes bytes to standard output as they are, not decoded and encoded again (a file or program
// name need not be UTF-8), as one statement: flushed at its end, so that each message or document
// reaches the terminal whole and in order.
void printBytesToStdout(const QByteArray &bytes);

// Writes bytes to standard error as one statement, as printBytesToStdout writes to standard
// output. A failure is not reported: there is nowhere left to report it.
void printBytesToStderr(const QByteArray &bytes);

// Writes the pieces to standard output as one statement.
template <typename... Pieces>
void printToStdout(const Pieces &...pieces)
{
    printBytesToStdout(streamed(pieces...));
}

// Writes the pieces to standard error as one statement.
template <typename... Pieces>
void printToStderr(const Pieces &...pieces)
{
    printBytesToStderr(streamed(pieces...));
}

// Standard output as a device for blocks of bytes written as they are. Each write is checked at
// once, so that a failure keeps its reason for exitWith() to report.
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
[[noreturn]] void exitWith(int status);

// The status that exitWith() is ending the process with, once everything written has reached
// standard output and the exit handlers run; -1 before.
int exitingStatus();
