#pragma once

#include <QTextStream>

#include <cstdio>

// Writes the pieces to standard output as one statement: a stream of its own, flushed when the
// statement ends, so that each message or document reaches the terminal whole and in order.
template <typename... Pieces>
void printToStdout(const Pieces &...pieces)
{
    QTextStream out(stdout);
    (out << ... << pieces);
}

// Ends the process with status, after making sure that everything written to standard output
// has reached it. A failed write (a full disk, a closed terminal) is reported on standard error
// and ends the process with status 1; a reader that went away (a broken pipe) ends it quietly.
[[noreturn]] void finish(int status);
