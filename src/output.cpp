#include "output.h"

#include <QCoreApplication>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
int writeError = 0; // errno of the first failed write to standard output
} // namespace

void holdClosedOutputs()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = open("/dev/null", O_RDONLY);
            if (held != fd && held != -1)
                close(held);
        }
    }
}

void noteWriteError()
{
    if (writeError == 0 && std::ferror(stdout))
        writeError = errno != 0 ? errno : EIO;
}

void finish(int status)
{
    if (std::fflush(stdout) != 0 && writeError == 0)
        writeError = errno != 0 ? errno : EIO;
    if (writeError == 0 && !std::ferror(stdout))
        std::exit(status);
    if (writeError == EPIPE)
        std::_Exit(1);
    QString message = QCoreApplication::translate("main", "lexitally: cannot write to standard output");
    if (writeError != 0)
        message += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(writeError));
    std::fputs(message.append(QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::_Exit(1);
}
