#include "output.h"

#include <QCoreApplication>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>

void finish(int status)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    if (flushed && !std::ferror(stdout))
        std::exit(status);
    if (flushError == EPIPE)
        std::_Exit(1);
    QString reason;
    if (!flushed && flushError != 0)
        reason = QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(flushError));
    const QString message = QCoreApplication::translate("main", "lexitally: cannot write to standard output")
            + reason + QLatin1Char('\n');
    std::fputs(message.toLocal8Bit().constData(), stderr);
    std::_Exit(1);
}
