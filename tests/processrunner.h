#pragma once

// Starting the built executable and collecting what it did, for the end-to-end tests.

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

struct Result {
    QByteArray out;
    QByteArray err;
    int status = -1;
    bool crashed = false;
};

inline const QString executable = QStringLiteral(LEXITALLY_EXECUTABLE);

// Starts process, which the caller may have set up, with program and arguments, writes input to
// its standard input unless that was set up otherwise, and collects what it did.
inline Result runProcess(QProcess &process, const QString &program, const QStringList &arguments,
                         const QByteArray &input = QByteArray())
{
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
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

// Runs program with arguments, with input written to its standard input (a pipe), and collects
// what it did.
inline Result run(const QString &program, const QStringList &arguments, const QString &workingDirectory = QString(),
                  const QByteArray &input = QByteArray())
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    return runProcess(process, program, arguments, input);
}

inline Result runLexitally(const QStringList &arguments, const QString &workingDirectory = QString())
{
    return run(executable, arguments, workingDirectory);
}

// The processors that this process may run on, in order; none where that cannot be told.
inline QList<int> allowedCpus()
{
    QList<int> cpus;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set))
                cpus << int(cpu);
        }
    }
#elif defined(Q_OS_WIN)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        for (int cpu = 0; cpu < int(sizeof process * 8); ++cpu) {
            if (process & (DWORD_PTR(1) << cpu))
                cpus << cpu;
        }
    }
#endif
    return cpus;
}

#if defined(Q_OS_WIN)
// Runs program with arguments on the first count processors that this process may run on: on
// Windows a child process inherits the processor affinity of its parent.
inline Result runOnProcessors(const QString &program, const QStringList &arguments, int count)
{
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return Result();
    DWORD_PTR first = 0;
    for (DWORD_PTR left = process; left != 0 && count > 0; --count) {
        first |= left & (~left + 1);
        left &= left - 1;
    }
    SetProcessAffinityMask(GetCurrentProcess(), first);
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
    for (const char octet : bytes) // not "byte", which Windows' headers declare a type
        word += QStringLiteral("\\x%1").arg(uint(uchar(octet)), 2, 16, QLatin1Char('0'));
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
