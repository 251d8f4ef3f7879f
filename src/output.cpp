#include "output.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int writeError = 0; // errno of the first failed write to standard output
int exiting = -1; // the status exitWith() ends the process with, once it is ending it

// Remembers error, the errno of a failed write to standard output, unless one came before it.
void rememberWriteError(int error)
{
    if (writeError == 0)
        writeError = error != 0 ? error : EIO;
}

// Returns if everything written to standard output has reached it; otherwise reports why not
// (quietly for a broken pipe) and ends the process with status 1 at once.
void checkStandardOutput()
{
    if (std::fflush(stdout) != 0)
        rememberWriteError(errno);
    if (writeError == 0 && !std::ferror(stdout))
        return;
    if (System::isBrokenPipe(writeError))
        std::_Exit(1);
    QByteArray message =
            QCoreApplication::translate("main", "lexitally: cannot write to standard output").toLocal8Bit();
    // strerror speaks the locale's encoding already.
    if (writeError != 0)
        message.append(": ").append(std::strerror(writeError));
    std::fputs(message.append('\n').constData(), stderr);
    std::_Exit(1);
}

} // namespace

void checkOutputAtExit()
{
    System::reportFileSizeLimitAsError();
    std::atexit(checkStandardOutput);
}

void noteWriteError()
{
    if (std::ferror(stdout))
        rememberWriteError(errno);
}

void printBytesToStdout(const QByteArray &bytes)
{
    if (!System::writeText(stdout, bytes.constData(), std::size_t(bytes.size())) || std::fflush(stdout) != 0)
        rememberWriteError(errno);
}

void printBytesToStderr(const QByteArray &bytes)
{
    System::writeText(stderr, bytes.constData(), std::size_t(bytes.size()));
    std::fflush(stderr);
}

void exitWith(int status)
{
    checkStandardOutput();
    exiting = status;
    std::exit(status);
}

int exitingStatus()
{
    return exiting;
}

StandardOutput::StandardOutput()
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 StandardOutput::writeData(const char *data, qint64 size)
{
    if (System::writeText(stdout, data, std::size_t(size)))
        return size;
    rememberWriteError(errno);
    return -1;
}
