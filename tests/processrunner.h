#pragma once

// Starting the built executable and collecting what it did, for the end-to-end tests.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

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

// Runs a bash command line with $LEXITALLY set to the executable.
inline Result runShell(const QString &command)
{
    return run(QStringLiteral("bash"),
               {QStringLiteral("-c"), QStringLiteral("LEXITALLY='%1'; %2").arg(executable, command)});
}

// An input message as the program prints it: the headline, then how to ask for help.
inline QByteArray message(const char *headline, const QString &invocation)
{
    return QByteArray(headline) + "\ntype: \"" + invocation.toUtf8() + " -h\" for help.\n";
}
