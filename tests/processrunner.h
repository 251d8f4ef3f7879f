#pragma once

// Starting the built executable and collecting what it did, for the end-to-end tests.

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

struct Result {
    QByteArray out;
    QByteArray err;
    int status = -1;
    bool crashed = false;
};

inline const QString executable = QStringLiteral(LEXITALLY_EXECUTABLE);

// Runs program with arguments and collects what it did.
inline Result run(const QString &program, const QStringList &arguments, const QString &workingDirectory = QString())
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    process.closeWriteChannel();
    Result result;
    if (!process.waitForFinished(300000)) {
        // Said where the tests look first, so that a failure tells whether the program did not
        // start or did not end.
        result.err = "not run to its end: " + process.errorString().toUtf8();
        process.kill();
        process.waitForFinished();
        result.crashed = true;
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.status = process.exitCode();
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    return result;
}

inline Result runLexitally(const QStringList &arguments, const QString &workingDirectory = QString())
{
    return run(executable, arguments, workingDirectory);
}

#if defined(Q_OS_WIN)
// Runs program with arguments on one processor, the first that this process may run on: on
// Windows a child process inherits the processor affinity of its parent.
inline Result runOnOneProcessor(const QString &program, const QStringList &arguments)
{
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return Result();
    SetProcessAffinityMask(GetCurrentProcess(), process & (~process + 1));
    Result result = run(program, arguments);
    SetProcessAffinityMask(GetCurrentProcess(), process);
    return result;
}
#endif

// The name of a program as it sees itself when started by QProcess with program: on Windows,
// QProcess writes it with backslashes.
inline QString startedAs(const QString &program)
{
#if defined(Q_OS_WIN)
    return QDir::toNativeSeparators(program);
#else
    return program;
#endif
}

// Skips the current test, or the current row of a table, where the program runs on Windows (built
// for it, and run under Wine here): for what Windows does not have, such as bash pipelines, named
// pipes, /dev/full, ulimit, strace or a second user. The reason says which.
#if defined(Q_OS_WIN)
#define SKIP_ON_WINDOWS(reason) QSKIP("not on Windows: " reason)
#else
#define SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

// Runs a bash command line with $LEXITALLY set to the executable.
inline Result runShell(const QString &command)
{
    return run(QStringLiteral("bash"),
               {QStringLiteral("-c"), QStringLiteral("LEXITALLY='%1'; %2").arg(executable, command)});
}

// bytes as one bash word ($'\xHH...'), so that a name that is not UTF-8 reaches the program as
// it is through runShell: QProcess takes its arguments as strings.
inline QString shellWord(const QByteArray &bytes)
{
    QString word = QStringLiteral("$'");
    for (const char byte : bytes)
        word += QStringLiteral("\\x%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0'));
    return word + QLatin1Char('\'');
}

// An input message as the program prints it: the headline, then how to ask for help.
inline QByteArray message(const char *headline, const QByteArray &invocation)
{
    return QByteArray(headline) + "\ntype: \"" + invocation + " -h\" for help.\n";
}

inline QByteArray message(const char *headline, const QString &invocation)
{
    return message(headline, invocation.toUtf8());
}
