#include "commandline.h"
#include "counting/wordcount.h"
#include "identity.h"
#include "info/inforeports.h"
#include "output.h"
#include "terminaloutput.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include "platform/system.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("main", text);
}

// The headlines of the input messages.
constexpr char noInputHeadline[] = QT_TRANSLATE_NOOP("main", "NO VALID INPUT FILE\ntype: ");
constexpr char notFoundHeadline[] = QT_TRANSLATE_NOOP("main", "THE INPUT FILE COULD NOT BE FOUND\ntype: ");
constexpr char notReadableHeadline[] = QT_TRANSLATE_NOOP("main", "THE INPUT FILE IS NOT READABLE\ntype: ");
constexpr char outOfMemoryMessage[] =
        QT_TRANSLATE_NOOP("main", "NOT ENOUGH MEMORY TO COUNT THE WORDS OF THE INPUT FILE\n");

// Prints an input message: its headline, then how to ask for help with the invocation name as
// it was typed.
void printInputMessage(const char *headline, const QByteArray &invocation)
{
    printToStdout(translated(headline));
    printBytesToStdout("\"" + invocation + " -h\"");
    printToStdout(translated(" for help.\n"));
}

// Opens the input file on file: name as the parser gives it, bytes as the program received it;
// otherwise prints why it cannot and returns false.
bool openInputFile(const QString &name, const QByteArray &bytes, QFile &file, const QByteArray &invocation)
{
    switch (System::openInputFile(name, bytes, file)) {
    case System::OpenFailure::None:
        return true;
    case System::OpenFailure::NotFound:
        printInputMessage(notFoundHeadline, invocation);
        return false;
    case System::OpenFailure::NotReadable:
        break;
    }
    printInputMessage(notReadableHeadline, invocation);
    return false;
}

// The bytes of the command-line argument that the parser took as the first positional one, whose
// decoded form is decoded. A name that is not UTF-8 decodes lossily (each invalid byte becomes
// U+FFFD), so it would name another file or none. The parser takes an argument as positional
// when it follows "--", is "-" or does not start with '-'; none of the options takes a value.
QByteArray firstPositionalArgument(const QString &decoded, int argc, char *argv[])
{
    bool onlyPositional = false;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (onlyPositional || argument[0] != '-' || argument[1] == '\0') {
            // QCoreApplication::arguments() decodes argv so on Unix.
            if (QString::fromLocal8Bit(argument) == decoded)
                return QByteArray(argument);
            break;
        }
        if (qstrcmp(argument, "--") == 0)
            onlyPositional = true;
    }
    return QFile::encodeName(decoded);
}

QString applicationDescription()
{
    return QCoreApplication::translate(
                   "main",
                   "Counts the number of occurrences of words (separated by spaces) in a text file.\n"
                   "(<the number of identical words>) <word>\n"
                   "Copyright (C) %1 %2.\n"
                   "%3\n"
                   "%4\n")
            .arg(QLatin1String(Identity::rightsYears), QLatin1String(Identity::rightsHolder),
                 QLatin1String(Identity::homePage), QLatin1String(Identity::contact));
}

// Counts the words of the file named name (bytes: the name as the program was given it) and
// prints the report the flags select; ends the process.
[[noreturn]] void countFile(const QString &name, const QByteArray &bytes, const QByteArray &invocation, bool sortByWord,
                            bool countOnly)
{
    QFile file;
    if (!openInputFile(name, bytes, file, invocation))
        exitWith(1);
    bool complete = false;
    try {
        StandardOutput out;
        // A terminal shows the words' control characters as escapes, rather than acting on them.
        TerminalOutput terminal(out);
        QIODevice &report = System::standardOutputIsTerminal() ? static_cast<QIODevice &>(terminal) : out;
        complete = countWords(file, report, sortByWord, countOnly);
        terminal.close();
        noteWriteError();
    } catch (const std::bad_alloc &) {
        printToStdout(translated(outOfMemoryMessage));
        exitWith(1);
    }
    if (!complete) {
        // A read error mid-file, or a file that changed while it was read: nothing has been
        // printed, since a shorter or mixed text is no count.
        printInputMessage(notReadableHeadline, invocation);
        exitWith(1);
    }
    exitWith(0);
}

// Says that memory ran out and ends the process with status 1 at once. The message is written
// as it stands, since translating it would take memory, and nothing else runs after it: memory
// may have run out half way through a static constructor that holds a lock.
[[noreturn]] void outOfMemory()
{
    std::fputs(outOfMemoryMessage, stdout);
    std::fflush(stdout);
    std::_Exit(1);
}

// Where an exception leaves a function that cannot pass it on (a static constructor, say, that
// registers the built-in documents before main, or an exit handler): running out of memory is
// reported as it is anywhere else, and anything else aborts as it would.
[[noreturn]] void terminateOnOutOfMemory()
{
    // Qt 5's exit handlers may allocate as they free its globals; the process is ending with its
    // output written and checked, so it ends as it was ending.
    if (exitingStatus() >= 0)
        std::_Exit(exitingStatus());
    if (const std::exception_ptr exception = std::current_exception()) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::bad_alloc &) {
            outOfMemory();
        } catch (...) {
        }
    }
    std::abort();
}

// Memory held while the application object is made, and given back the first time an allocation
// fails there: Qt's constructor does not survive an operator new that throws (it crashes as the
// half-made object is destroyed), so the allocation is retried with the reserve freed, and once
// the object is whole the program says that memory ran out.
constexpr std::size_t memoryReserveBytes = std::size_t(256) << 10;
void *memoryReserve = nullptr;
bool memoryReserveSpent = false;

void spendMemoryReserve()
{
    std::free(memoryReserve);
    memoryReserve = nullptr;
    memoryReserveSpent = true;
    // An allocation that fails again throws.
    std::set_new_handler(nullptr);
}

// Holds the reserve while the application object is made; ends the process with the memory
// message if there is not even that much.
void holdMemoryReserve()
{
    memoryReserve = std::malloc(memoryReserveBytes);
    if (!memoryReserve)
        outOfMemory();
    std::set_new_handler(spendMemoryReserve);
}

// Gives the reserve back once the application object is made; ends the process with the memory
// message if it was spent.
void releaseMemoryReserve()
{
    std::set_new_handler(nullptr);
    std::free(memoryReserve);
    memoryReserve = nullptr;
    if (memoryReserveSpent)
        outOfMemory();
}

// Sets the handler before any other static constructor of the program runs.
struct TerminateHandler {
    TerminateHandler() { std::set_terminate(terminateOnOutOfMemory); }
};
#if defined(__GNUC__)
__attribute__((init_priority(101)))
#endif
const TerminateHandler terminateHandler;

// The names of an option: its one-letter name, if it has one, then its long name. The list is
// built by appending, which reports running out of memory; an initializer list, in Qt 6's
// inlined code, writes through a null pointer instead.
QStringList optionNames(const char *letter, const char *name)
{
    QStringList names;
    if (letter)
        names.append(QString::fromLatin1(letter));
    names.append(QString::fromLatin1(name));
    return names;
}

// Parses the command line and performs the one action it asks for; ends the process.
[[noreturn]] void run(int argc, char *argv[])
{
    // The application object is made for its parser and translations only; its event loop never
    // runs, so it needs no GLib dispatcher, whose allocations abort the process when memory runs
    // out rather than reporting it.
    qputenv("QT_NO_GLIB", "1");
    holdMemoryReserve();
    QCoreApplication app(argc, argv);
    releaseMemoryReserve();
    checkOutputAtExit();
    const QByteArray invocation(argc > 0 ? argv[0] : "");

    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.setApplicationDescription(applicationDescription());
    QCoreApplication::setApplicationName(QStringLiteral("lexitally"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LEXITALLY_VERSION));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(translated("<input file>"), translated("Full path and extension to the input file."),
                                 QString());

    const QCommandLineOption aboutOption(optionNames("a", "about"), translated("About lexitally"));
    parser.addOption(aboutOption);
    const QCommandLineOption countOption(
            optionNames("c", "count"),
            translated("Does not print the words. Counts the number of words and the number of unique words.\n"
                       "<words> (<unique words>)"));
    parser.addOption(countOption);
    const QCommandLineOption historyOption(optionNames(nullptr, "history"), translated("Displays version history."));
    parser.addOption(historyOption);
    const QCommandLineOption licenseOption(optionNames("l", "license"), translated("Displays the license."));
    parser.addOption(licenseOption);
    const QCommandLineOption wordOption(
            optionNames("w", "word"),
            translated("Sort the words alphabetically. (Default is to sort by number of occurrences.)"));
    parser.addOption(wordOption);

    processCommandLine(parser, System::commandLineArguments());
    const QStringList files = parser.positionalArguments();

    if (parser.isSet(aboutOption)) {
        printAbout();
        exitWith(0);
    }
    if (parser.isSet(licenseOption)) {
        printLicense();
        exitWith(0);
    }
    if (parser.isSet(historyOption)) {
        printHistory();
        exitWith(0);
    }
    if (files.isEmpty()) {
        printInputMessage(noInputHeadline, invocation);
        exitWith(1);
    }
    countFile(files.first(), firstPositionalArgument(files.first(), argc, argv), invocation, parser.isSet(wordOption),
              parser.isSet(countOption));
}

} // namespace

int main(int argc, char *argv[])
{
    System::holdClosedOutputs();
    try {
        run(argc, argv);
    } catch (const std::bad_alloc &) {
        // Memory ran out before the count could say so itself: while the application object, the
        // parser or a message was made.
        outOfMemory();
    }
}
