#include "commandline.h"

#include "output.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace {

// The options that QCoreApplication adds to the help of --help-all (in Qt 5.15 and Qt 6 alike),
// after the program's own.
void addQtOptions(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(
            QStringLiteral("qmljsdebugger"),
            QStringLiteral("Activates the QML/JS debugger with a specified port. The value must be of format "
                           "port:1234[,block]. \"block\" makes the application wait for a connection."),
            QStringLiteral("value")));
}

} // namespace

void processCommandLine(QCommandLineParser &parser, const QStringList &arguments)
{
    if (!parser.parse(arguments)) {
        printToStderr(QCoreApplication::applicationName(), ": ", parser.errorText(), '\n');
        exitWith(1);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        printToStdout(QCoreApplication::applicationName(), ' ', QCoreApplication::applicationVersion(), '\n');
        exitWith(0);
    }
    const bool help = parser.isSet(QStringLiteral("help"));
    if (help || parser.isSet(QStringLiteral("help-all"))) {
        if (!help)
            addQtOptions(parser);
        printToStdout(parser.helpText());
        exitWith(0);
    }
}
