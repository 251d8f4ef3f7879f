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
int finishing = -1; // the status finish() ends the process with, once it is ending it

// Returns if everything written to standard output has reached it; otherwise reports why not
// (quietly for a broken pipe) and ends the process with status 1 at once.
void checkStandardOutput()
{
    if (std::fflush(stdout) != 0 && writeError == 0)
        writeError = errno != 0 ? errno : EIO;
    if (writeError == 0 && !std::ferror(stdout))
        return;
    if (writeError == EPIPE)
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
    if (writeError == 0 && std::ferror(stdout))
        writeError = errno != 0 ? errno : EIO;
}

void printBytesToStdout(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
    noteWriteError();
}

void finish(int status)
{
    checkStandardOutput();
    finishing = status;
    std::exit(status);
}

int finishingStatus()
{
    return finishing;
}

StandardOutput::StandardOutput()
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 StandardOutput::writeData(const char *data, qint64 size)
{
    const std::size_t written = std::fwrite(data, 1, std::size_t(size), stdout);
    noteWriteError();
    return written == std::size_t(size) ? size : -1;
}
