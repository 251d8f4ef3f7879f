// The program as it parses its command line with Qt's own QCommandLineParser::process(), for the
// tests that compare what the two print.

#include "commandline.h"

#include <QCommandLineParser>
#include <QStringList>

void processCommandLine(QCommandLineParser &parser, const QStringList &arguments)
{
    parser.process(arguments);
}
