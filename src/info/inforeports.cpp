/*
 * Writes the program's reports about itself to standard output and returns; run() then calls
 * finish(), which checks that the output arrived.
 */
#include "info/inforeports.h"

#include "output.h"
#include "textfile.h"

#include <QCoreApplication>
#include <QSysInfo>

void printAbout()
{
    const QString sysInfoLine = QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::prettyProductName()
            + QLatin1Char(' ') + QSysInfo::currentCpuArchitecture() + QLatin1Char('\n');
    printToStdout(QCoreApplication::translate("main", "Compiled on: "), sysInfoLine);
    printToStdout(QCoreApplication::translate("main", "Qt version: "), QT_VERSION_STR, "\n");
}

void printLicense()
{
    // The ":/" prefix names a Qt resource, so the text comes from inside the program, not from an
    // installed file.
    printToStdout(loadTextFile(QStringLiteral(":/txt/LICENSE")));
}

void printHistory()
{
    printToStdout(loadTextFile(QStringLiteral(":/txt/CHANGELOG")));
}
