#pragma once

#include <QStringList>

class QCommandLineParser;

// Parses arguments with parser, which holds Qt's help and version options (addHelpOption,
// addVersionOption), and does what QCommandLineParser::process() does, to the byte: a wrong
// argument is reported on standard error ("lexitally: " and the parser's error) and ends the
// process with status 1; the version, else the help, else the help with Qt's own options, when
// asked for, is printed and ends it with status 0; otherwise it returns. Its texts go through the
// program's own writer, which checks that they reached standard output, where process() on
// Windows shows them in a message box when the program has no console, one that blocks a caller
// that shows no windows until it is killed.
void processCommandLine(QCommandLineParser &parser, const QStringList &arguments);
