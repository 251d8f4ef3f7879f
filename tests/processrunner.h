#pragma once

// Starting the built executable and collecting what it did, for the end-to-end tests.

#include <QByteArray>
#include <QDir>
#include <QFile>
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

// Built for another processor, the program is started by the emulator that runs the tests: its
// command, empty in a native build. (Built for Windows and run under Wine, it needs none: Wine
// starts the programs that a program under it starts.)
inline const QStringList emulator = [] {
#if defined(LEXITALLY_EMULATOR)
    return QStringList{LEXITALLY_EMULATOR};
#else
    return QStringList();
#endif
}();

// The command that starts the program, for another program to start it with: the emulator's
// words, then the executable.
inline QStringList programCommand()
{
    return emulator + QStringList{executable};
}

// Skips the current test, or row, where the program runs under an emulator: for what meets the
// emulator rather than the program, such as the threads that strace counts or a limit of address
// space. The reason says which.
#define SKIP_UNDER_EMULATION(reason)                                                                                   \
    do {                                                                                                               \
        if (!emulator.isEmpty())                                                                                       \
            QSKIP("not under the emulator: " reason);                                                                  \
    } while (false)

// The machine an ELF file is built for (its e_machine field), or nothing for a file that is none.
inline QByteArray elfMachine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray header = file.read(20);
    return header.size() == 20 && header.startsWith("\177ELF") ? header.mid(18, 2) : QByteArray();
}

// Whether program, as a process in directory would start it, is built for the processor that the
// emulator emulates, as the program and the other executables of the build are: such a program is
// started by the emulator, the build machine's own (bash, python, strace) as they are.
inline bool needsEmulator(const QString &program, const QString &directory)
{
    if (emulator.isEmpty() || !program.contains(QLatin1Char('/')))
        return false;
    static const QByteArray target = elfMachine(executable);
    return !target.isEmpty() && elfMachine(QDir(directory).absoluteFilePath(program)) == target;
}

// Starts process, which the caller may have set up, with program and arguments, writes input to
// its standard input unless that was set up otherwise, and collects what it did. A program built
// for the emulated processor is started by the emulator.
inline Result runProcess(QProcess &process, const QString &program, const QStringList &arguments,
                         const QByteArray &input = QByteArray())
{
    if (needsEmulator(program, process.workingDirectory()))
        process.start(emulator.first(), emulator.mid(1) + QStringList{program} + arguments);
    else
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

// Runs a bash command line with $LEXITALLY set to the command that starts the program, to be
// used unquoted, and $EMULATOR to the emulator's command alone (empty without one), which starts
// the program by another name.
inline Result runShell(const QString &command)
{
    return run(QStringLiteral("bash"),
               {QStringLiteral("-c"),
                QStringLiteral("EMULATOR='%1'; LEXITALLY='%2'; %3")
                        .arg(emulator.join(QLatin1Char(' ')), programCommand().join(QLatin1Char(' ')), command)});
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
