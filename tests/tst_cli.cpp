// The program end to end: the built executable is started with QProcess and its exact standard
// output, standard error and exit status are compared.

#include "identity.h"
#include "processrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#if !defined(Q_OS_WIN)
#include <unistd.h>
#endif

namespace {

QByteArray helpLine(int line)
{
    return runLexitally({QStringLiteral("-h")}).out.split('\n').value(line);
}

// The standard output of a run split into lines, for comparisons that point at the line.
QList<QByteArray> lines(const QByteArray &out)
{
    QList<QByteArray> result = out.split('\n');
    // Output that ends in a line feed splits into one empty piece too many. Just that one goes:
    // "a\n\n" gives "a" and an empty line. "a" and "a\n" therefore give the same list, which is
    // why about() and history() check the final line feed on their own.
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void counting_data();
    void counting();
    void messages_data();
    void messages();
    void localeDoesNotChangeDecoding_data();
    void localeDoesNotChangeDecoding();
    void invocationName_data();
    void invocationName();
    void fileNameBytes_data();
    void fileNameBytes();
    void unreadableFile_data();
    void unreadableFile();
    void nameTooLong();
    void fileNameLetters_data();
    void fileNameLetters();
    void openElsewhere_data();
    void openElsewhere();
    void wildcard_data();
    void wildcard();
    void controlsAtATerminal_data();
    void controlsAtATerminal();
    void helpAndVersion();
    void undeclaredOption();
    void parserAsQtPrints_data();
    void parserAsQtPrints();
    void standardInput_data();
    void standardInput();
    void about();
    void license();
    void licenseAttributionMatchesHelp();
    void history();

private:
    // Removed with its contents when the test object is destroyed. messages() runs the program in
    // it and needs "no such file" and "nowhere" to stay missing.
    QTemporaryDir dir;
    QString words; // "b a b" and more
};

// Makes what later slots rely on; if a check fails here, QtTest runs none of them. The file is
// flushed and closed when the local QFile goes out of scope.
void TestCli::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QFile::exists(executable));
    words = dir.filePath(QStringLiteral("words.txt"));
    QFile file(words);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text mixes both kinds of line end, and "apple," with its comma is in none of the
    // expected reports. What counts is b, a, b, Zebra and über: 5 words, 4 of them different.
    file.write("b a b\r\nZebra apple, über\n");
#if !defined(Q_OS_WIN)
    // Link targets are relative to the link's own directory. The first points at a name that is
    // not there, the second at itself, so that looking it up never ends in a file.
    QCOMPARE(symlink("nowhere", QFile::encodeName(dir.filePath(QStringLiteral("dangling"))).constData()), 0);
    QCOMPARE(symlink("loop", QFile::encodeName(dir.filePath(QStringLiteral("loop"))).constData()), 0);
#endif
}

void TestCli::counting_data()
{
    QTest::addColumn<QStringList>("arguments"); // "@" stands for the input file
    QTest::addColumn<QByteArray>("output");

    const QByteArray ranked = "(2) b\n(1) Zebra\n(1) a\n(1) \xc3\xbc"
                              "ber\n";
    const QByteArray alphabetical = "Zebra (1)\na (1)\nb (2)\n\xc3\xbc"
                                    "ber (1)\n";
    const QByteArray summary = "5 (4)\n";
    QTest::newRow("ranked") << QStringList{"@"} << ranked;
    QTest::newRow("-w") << QStringList{"-w", "@"} << alphabetical;
    QTest::newRow("--word after the file") << QStringList{"@", "--word"} << alphabetical;
    QTest::newRow("-c") << QStringList{"-c", "@"} << summary;
    QTest::newRow("--count after the file") << QStringList{"@", "--count"} << summary;
    QTest::newRow("-c -w") << QStringList{"-c", "-w", "@"} << summary;
    QTest::newRow("-w @ -c") << QStringList{"-w", "@", "-c"} << summary;
    QTest::newRow("-wc") << QStringList{"-wc", "@"} << summary;
    QTest::newRow("two files: the first counts") << QStringList{"@", "/nonexistent/second"} << ranked;
    QTest::newRow("-c on /dev/null") << QStringList{"-c", "/dev/null"} << QByteArray("0 (0)\n");
    QTest::newRow("ranked on /dev/null") << QStringList{"/dev/null"} << QByteArray();
    QTest::newRow("-a wins over a file") << QStringList{"-a", "@", "-c"} << QByteArray("about");
    QTest::newRow("-a wins over -l") << QStringList{"-l", "-a"} << QByteArray("about");
    QTest::newRow("-l wins over --history") << QStringList{"--history", "-l", "-w"} << QByteArray("license");
    QTest::newRow("--history ignores the file") << QStringList{"@", "--history"} << QByteArray("history");
}

void TestCli::counting()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);
    // The pattern is anchored at both ends, so just an argument that is "@" and nothing else
    // becomes the path.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^@$")), words);
    // The expected text comes from a second run with the single option, so this shows which option
    // wins and not what it prints. The content is checked in about(), license() and history().
    if (output == "about" || output == "license" || output == "history")
        output = runLexitally({QStringLiteral("--") + QString::fromLatin1(output)}).out;
    const Result result = runLexitally(arguments);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.out, output);
    QCOMPARE(result.status, 0);
}

void TestCli::messages_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("headline");

    QTest::newRow("no file") << QStringList() << QByteArray("NO VALID INPUT FILE");
    QTest::newRow("only options") << QStringList{"-c", "-w"} << QByteArray("NO VALID INPUT FILE");
    QTest::newRow("empty path") << QStringList{""} << QByteArray("THE INPUT FILE COULD NOT BE FOUND");
    QTest::newRow("missing file") << QStringList{"-c", "no such file"}
                                  << QByteArray("THE INPUT FILE COULD NOT BE FOUND");
    QTest::newRow("dangling link") << QStringList{"dangling"} << QByteArray("THE INPUT FILE COULD NOT BE FOUND");
    QTest::newRow("link loop") << QStringList{"loop"} << QByteArray("THE INPUT FILE COULD NOT BE FOUND");
    QTest::newRow("below a file") << QStringList{"words.txt/more"} << QByteArray("THE INPUT FILE COULD NOT BE FOUND");
    QTest::newRow("directory") << QStringList{"."} << QByteArray("THE INPUT FILE IS NOT READABLE");
}

void TestCli::messages()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, headline);
    if (arguments == QStringList{"dangling"} || arguments == QStringList{"loop"})
        SKIP_ON_WINDOWS("symbolic links need a privilege");
        // The invocation name is shown as the program was started, here a relative path: one that
        // the child's working directory resolves on POSIX, and the parent's on Windows.
#ifdef Q_OS_WIN
    const QString relative = QDir::current().relativeFilePath(QFileInfo(executable).absoluteFilePath());
#else
    const QString relative = QDir(dir.path()).relativeFilePath(executable);
#endif
    // The rows name their files relative to dir, which is why the child has to start there. The
    // message is expected on standard output, with standard error empty and status 1.
    const Result result = run(relative, arguments, dir.path());
    QCOMPARE(result.out, message(headline, startedAs(relative)));
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.status, 1);
}

void TestCli::localeDoesNotChangeDecoding_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << "C";
    QTest::newRow("POSIX") << "POSIX";
    QTest::newRow("Latin-1") << "en_US.ISO-8859-1";
    QTest::newRow("EUC-JP") << "ja_JP.EUC-JP";
    QTest::newRow("unset") << "";
}

// Files are read and words printed as UTF-8 whatever the locale says: Qt 5 decodes by the
// locale's codec, which is UTF-8 in every locale here, and Qt 6 always decodes UTF-8.
void TestCli::localeDoesNotChangeDecoding()
{
    SKIP_ON_WINDOWS("no POSIX locales, and bash sets them here");
    QFETCH(QString, locale);
    const QString file = dir.filePath(QStringLiteral("utf8.txt"));
    QFile text(file);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("\xc3\xbc"
               "ber Stra\xc3\x9f"
               "e \xe6\x97\xa5\xe6\x9c\xac \xc3\xbc"
               "ber caf\xe9\n");
    text.close();
    const Result result = runShell(
            QStringLiteral("unset LANG LANGUAGE LC_CTYPE; export LC_ALL='%1'; $LEXITALLY '%2'").arg(locale, file));
    QCOMPARE(result.out,
             QByteArray("(2) \xc3\xbc"
                        "ber\n(1) Stra\xc3\x9f"
                        "e\n(1) caf\xef\xbf\xbd\n"
                        "(1) \xe6\x97\xa5\xe6\x9c\xac\n"));
    QCOMPARE(result.status, 0);
}

void TestCli::invocationName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("UTF-8") << QByteArray("z\xc3\xa4hlen");
    QTest::newRow("not UTF-8") << QByteArray("lexi\xfftally");
}

// The program name in the help hint is the bytes it was started by, whatever they are.
void TestCli::invocationName()
{
    SKIP_ON_WINDOWS("the other name is a symbolic link made by bash");
    QFETCH(QByteArray, name);
    const Result result = runShell(QStringLiteral("cd '%1' && ln -s '%3' %2 && $EMULATOR ./%2; status=$?; rm -f %2; "
                                                  "exit $status")
                                           .arg(dir.path(), shellWord(name), executable));
    QCOMPARE(result.out, message("NO VALID INPUT FILE", "./" + name));
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.status, 1);
}

void TestCli::fileNameBytes_data()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QByteArray>("output"); // of -c; empty for the not-found message

    // Two files whose names decode alike: \xff is not UTF-8, and decodes to U+FFFD.
    const QByteArray invalid = "\xff.txt";
    const QByteArray replacement = "\xef\xbf\xbd.txt";
    // The counts tell which file was opened: the shell writes "one one" to the \xff name, which
    // gives 2 (1), and "two" to the U+FFFD name, which gives 1 (1).
    QTest::newRow("not UTF-8") << QByteArrayList{invalid} << QByteArray("2 (1)\n");
    QTest::newRow("U+FFFD") << QByteArrayList{replacement} << QByteArray("1 (1)\n");
    QTest::newRow("after --") << QByteArrayList{"-w", "--", invalid} << QByteArray("2 (1)\n");
    QTest::newRow("before an option") << QByteArrayList{invalid, "-w"} << QByteArray("2 (1)\n");
    QTest::newRow("first of two") << QByteArrayList{invalid, replacement} << QByteArray("2 (1)\n");
    QTest::newRow("second of two") << QByteArrayList{replacement, invalid} << QByteArray("1 (1)\n");
    // \xfe is not UTF-8 either and decodes to U+FFFD as well, and a file of that decoded name
    // exists. A program that opened the decoded name would count it and print 1 (1) where
    // not-found is expected.
    QTest::newRow("missing, its twin there") << QByteArrayList{"\xfe.txt"} << QByteArray();
    // A lone "-" is taken as the file name. No file is called that, and the valid name after it is
    // ignored like any second one.
    QTest::newRow("after -") << QByteArrayList{"-", invalid} << QByteArray();
}

// A file name is used as the bytes it was given in, not as they decode.
void TestCli::fileNameBytes()
{
    SKIP_ON_WINDOWS("file names are UTF-16, not bytes (fileNameLetters tests them), and bash makes these");
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, output);
    QStringList shellWords;
    for (const QByteArray &argument : arguments)
        shellWords << shellWord(argument);
    // The shell makes and removes the files: Qt's file names are strings, which cannot hold these.
    const Result result = runShell(QStringLiteral("cd '%1' && mkdir bytes && cd bytes && printf 'one one\\n' > %2 && "
                                                  "printf 'two\\n' > %3 && $LEXITALLY -c %4; status=$?; cd .. && "
                                                  "rm -r bytes; exit $status")
                                           .arg(dir.path(), shellWord("\xff.txt"), shellWord("\xef\xbf\xbd.txt"),
                                                shellWords.join(QLatin1Char(' '))));
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.out, output.isEmpty() ? message("THE INPUT FILE COULD NOT BE FOUND", executable) : output);
    QCOMPARE(result.status, output.isEmpty() ? 1 : 0);
}

void TestCli::unreadableFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("no read permission") << "secret.txt";
    QTest::newRow("in a directory that may not be entered") << "closed/inside.txt";
    // Without the right to enter the directory nobody can tell whether the name exists, so the
    // program has to say not readable and not claim that the file is missing.
    QTest::newRow("missing, in a directory that may not be entered") << "closed/missing.txt";
}

// Root reads every file, so as root the program is run as an unprivileged user.
void TestCli::unreadableFile()
{
    QFETCH(QString, file);
    // The unprivileged user must reach the files: the directory is open to others.
    QTemporaryDir open(QDir::tempPath() + QStringLiteral("/lexitally-XXXXXX"));
    QVERIFY(QFile::setPermissions(open.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    QVERIFY(QDir(open.path()).mkdir(QStringLiteral("closed")));
    for (const char *name : {"secret.txt", "closed/inside.txt"}) {
        QFile text(open.filePath(QString::fromLatin1(name)));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("hidden words\n");
    }
    QVERIFY(QFile::setPermissions(open.filePath(QStringLiteral("secret.txt")), QFileDevice::WriteOwner));
    const QString closed = open.filePath(QStringLiteral("closed"));
    QVERIFY(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // Without this an unprivileged owner could not remove the directory's contents.
    const auto reopen = qScopeGuard([&] {
        QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    const QString path = open.filePath(file);

    QString program = executable;
    QStringList arguments{path};
    SKIP_ON_WINDOWS("Wine does not enforce file permissions, and there is no setpriv");
#if !defined(Q_OS_WIN)
    if (geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("running as root without setpriv: cannot make an unreadable file");
        // Under an emulator, whose libraries may be in root's home where no other user reaches
        // them, root stays root and gives up instead the capabilities that let it read any file.
        const QStringList unprivileged = emulator.isEmpty()
                ? QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"}
                : QStringList{"--bounding-set=-dac_override,-dac_read_search"};
        arguments = unprivileged + programCommand() + QStringList{path};
        program = QStringLiteral("setpriv");
        const Result probe = run(program, unprivileged + programCommand() + QStringList{QStringLiteral("-v")});
        if (probe.status != 0)
            QSKIP("the unprivileged user cannot run the executable here");
    }
#endif
    const Result result = run(program, arguments);
    QCOMPARE(result.out, message("THE INPUT FILE IS NOT READABLE", startedAs(executable)));
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.status, 1);
}

// A file behind a name longer than the system looks up exists, so it is not readable by that
// name rather than not found.
void TestCli::nameTooLong()
{
    SKIP_ON_WINDOWS("a bash command line, and a path longer than PATH_MAX");
    const Result result =
            runShell(QStringLiteral("cd '%1' && top=$PWD && d=$(printf 'd%.0s' $(seq 250)) && "
                                    "for i in $(seq 20); do mkdir $d && cd $d; done && echo words > f.txt && "
                                    "long=$PWD/f.txt; cd \"$top\"; [ ${#long} -gt 4096 ] || exit 9; "
                                    "$LEXITALLY -c \"$long\"; status=$?; rm -r \"$top/$d\"; exit $status")
                             .arg(dir.path()));
    QCOMPARE(result.out, message("THE INPUT FILE IS NOT READABLE", executable));
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.status, 1);
}

void TestCli::fileNameLetters_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Cyrillic and CJK") << QStringLiteral("Привет мир 日本語.txt");
    QTest::newRow("Latin-1 letters") << QStringLiteral("naïve café.txt");
    // In UTF-16 this letter is a surrogate pair, two units for one character.
    QTest::newRow("beyond U+FFFF") << QStringLiteral("\U0001F600.txt");
}

// A name with letters beyond ASCII opens that file, by an absolute and by a relative path: on
// Windows, letters beyond the ANSI code page too.
void TestCli::fileNameLetters()
{
    QFETCH(QString, name);
    QTemporaryDir letters;
    QVERIFY(letters.isValid());
    QFile file(letters.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("found words found\n");
    file.close();
    for (const QString &path : {letters.filePath(name), name}) {
        // The working directory is what lets the bare name be found; with the absolute path it
        // makes no difference. Of "found words found", 3 words are counted and 2 are different.
        const Result result = run(executable, {QStringLiteral("-c"), path}, letters.path());
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.out, QByteArray("3 (2)\n"));
        QCOMPARE(result.status, 0);
    }
}

void TestCli::openElsewhere_data()
{
    // This column also decides the expected result: the report when true, the not-readable message
    // and status 1 when false. It is therefore true for the read-only file, which nobody else
    // holds open.
    QTest::addColumn<bool>("shared"); // whether the other program shares the file for reading
    QTest::addColumn<bool>("readOnly"); // whether the file is read-only
    QTest::newRow("open for writing elsewhere") << true << false;
    QTest::newRow("read-only") << true << true;
    QTest::newRow("held elsewhere without sharing") << false << false;
}

// A file that another program writes is read as it stands; on Windows, one that another program
// holds without sharing it for reading is not readable.
void TestCli::openElsewhere()
{
    QFETCH(bool, shared);
    QFETCH(bool, readOnly);
    const QString path = dir.filePath(QStringLiteral("elsewhere.txt"));
    QFile::remove(path);
    {
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("held words held\n");
    }
    const auto removeFile = qScopeGuard([&] {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(path);
    });
    if (readOnly)
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
#if defined(Q_OS_WIN)
    const HANDLE other = readOnly ? INVALID_HANDLE_VALUE
                                  : CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_WRITE,
                                                shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(readOnly || other != INVALID_HANDLE_VALUE);
    const auto closeOther = qScopeGuard([&] {
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);
    });
#else
    if (!shared)
        QSKIP("POSIX systems have no share modes: a file open elsewhere is always readable");
    QFile other(path);
    QVERIFY(readOnly || other.open(QIODevice::WriteOnly | QIODevice::Append));
#endif
    const Result result = runLexitally({QStringLiteral("-w"), path});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.out,
             shared ? QByteArray("held (2)\nwords (1)\n")
                    : message("THE INPUT FILE IS NOT READABLE", startedAs(executable)));
    QCOMPARE(result.status, shared ? 0 : 1);
}

void TestCli::wildcard_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output"); // empty for the not-found message

    // The results tell the files apart: a.txt gives 1 (1), b.txt would give 2 (1), c.md gives 3
    // (1) and the file with Cyrillic letters 2 (2).
    QTest::newRow("the first of two matches") << QStringList{"-c", "*.txt"} << QByteArray("1 (1)\n");
    QTest::newRow("one match") << QStringList{"-c", "*.md"} << QByteArray("3 (1)\n");
    QTest::newRow("a question mark") << QStringList{"-c", "?.md"} << QByteArray("3 (1)\n");
    QTest::newRow("an option after it") << QStringList{"*.md", "-w"} << QByteArray("c (3)\n");
    QTest::newRow("letters beyond the code page") << QStringList{"-c", "Д*"} << QByteArray("2 (2)\n");
    QTest::newRow("no match: the pattern is the name") << QStringList{"-c", "*.none"} << QByteArray();
}

// On Windows the program expands a wildcard itself, as the C run-time does, and counts the first
// file that matches, in the order of the names; elsewhere the shell expands it.
void TestCli::wildcard()
{
#if !defined(Q_OS_WIN)
    QSKIP("the shell expands wildcards on POSIX systems; the program takes a pattern as a name");
#endif
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);
    QTemporaryDir patterns;
    QVERIFY(patterns.isValid());
    for (const auto &[name, text] : {std::pair{"b.txt", "b b\n"}, {"a.txt", "a\n"}, {"c.md", "c c c\n"}}) {
        QFile file(patterns.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QFile letters(patterns.filePath(QStringLiteral("Дом 家")));
    QVERIFY(letters.open(QIODevice::WriteOnly));
    letters.write("x y\n");
    letters.close();
    const Result result = run(executable, arguments, patterns.path());
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.out,
             output.isEmpty() ? message("THE INPUT FILE COULD NOT BE FOUND", startedAs(executable)) : output);
    QCOMPARE(result.status, output.isEmpty() ? 1 : 0);
}

void TestCli::controlsAtATerminal_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("report"); // through a pipe or into a file
    QTest::addColumn<QByteArray>("shown"); // at a terminal

    QTest::newRow("an escape sequence that retitles the window")
            << QByteArray("b a\x1b]0;title\x07z b\n") << "-w" << QByteArray("a\x1b]0;title\x07z (1)\nb (2)\n")
            << QByteArray("a\\x1b]0;title\\x07z (1)\nb (2)\n");
    QTest::newRow("one that clears the screen, ranked")
            << QByteArray("\x1b[2J\x1b[H \x1b[2J\x1b[H b\n") << "" << QByteArray("(2) \x1b[2J\x1b[H\n(1) b\n")
            << QByteArray("(2) \\x1b[2J\\x1b[H\n(1) b\n");
    QTest::newRow("a C1 control sequence introducer that erases the line")
            << QByteArray("\xc2\x9bKgone\n") << "-w" << QByteArray("\xc2\x9bKgone (1)\n")
            << QByteArray("\\u009bKgone (1)\n");
    QTest::newRow("a right-to-left override and an isolate")
            << QByteArray("\xe2\x80\xaegpj.exe \xe2\x81\xa6x\n") << "-w"
            << QByteArray("\xe2\x80\xaegpj.exe (1)\n\xe2\x81\xa6x (1)\n")
            << QByteArray("\\u202egpj.exe (1)\n\\u2066x (1)\n");
    QTest::newRow("DEL and NUL") << QByteArray("a\x7f \0b\n", 6) << "-w" << QByteArray("\0b (1)\na\x7f (1)\n", 14)
                                 << QByteArray("\\x00b (1)\na\\x7f (1)\n");
    const QByteArray letters = "caf\xc3\xa9 (1)\n\xe6\x97\xa5 (1)\n";
    QTest::newRow("letters beyond ASCII") << QByteArray("caf\xc3\xa9 \xe6\x97\xa5\n") << "-w" << letters << letters;
    QTest::newRow("the summary") << QByteArray("a\x1b b\n") << "-c" << QByteArray("2 (2)\n") << QByteArray("2 (2)\n");
}

// At a terminal a word's control characters are written as escapes, which show what they are
// rather than act on the terminal; through a pipe or into a file the report is its words' bytes.
void TestCli::controlsAtATerminal()
{
    SKIP_ON_WINDOWS("a pseudo-terminal, made by Python's pty module");
    QFETCH(QByteArray, text);
    QFETCH(QString, option);
    QFETCH(QByteArray, report);
    QFETCH(QByteArray, shown);
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    const QString file = dir.filePath(QStringLiteral("controls.txt"));
    const QString saved = dir.filePath(QStringLiteral("report.txt"));
    const auto removeFiles = qScopeGuard([&] {
        QFile::remove(file);
        QFile::remove(saved);
    });
    QFile input(file);
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write(text);
    input.close();
    QStringList arguments{file};
    if (!option.isEmpty())
        arguments.prepend(option);

    // The program with its standard output on a pseudo-terminal in raw mode, which passes the
    // bytes on as they are written (no carriage return before a line feed); the script ends
    // with the program's status.
    const QString terminal = QStringLiteral("import os, pty, subprocess, sys, tty\n"
                                            "controller, terminal = pty.openpty()\n"
                                            "tty.setraw(terminal)\n"
                                            "program = subprocess.Popen(sys.argv[1:], stdout=terminal)\n"
                                            "os.close(terminal)\n"
                                            "while True:\n"
                                            "    try:\n"
                                            "        data = os.read(controller, 65536)\n"
                                            "    except OSError:\n"
                                            "        break\n"
                                            "    if not data:\n"
                                            "        break\n"
                                            "    sys.stdout.buffer.write(data)\n"
                                            "sys.exit(program.wait())\n");
    const Result atTerminal = run(python, QStringList{QStringLiteral("-c"), terminal} + programCommand() + arguments);
    QCOMPARE(atTerminal.err, QByteArray());
    QCOMPARE(atTerminal.out, shown);
    QCOMPARE(atTerminal.status, 0);

    const Result intoPipe = runLexitally(arguments);
    QCOMPARE(intoPipe.err, QByteArray());
    QCOMPARE(intoPipe.out, report);
    QCOMPARE(intoPipe.status, 0);

    const Result intoFile = runShell(QStringLiteral("$LEXITALLY %1 '%2' > '%3'").arg(option, file, saved));
    QCOMPARE(intoFile.status, 0);
    QFile output(saved);
    QVERIFY(output.open(QIODevice::ReadOnly));
    QCOMPARE(output.readAll(), report);
}

void TestCli::helpAndVersion()
{
    const Result version = runLexitally({QStringLiteral("--version")});
    QCOMPARE(version.out, QByteArray("lexitally 1.0.7\n"));
    QCOMPARE(version.status, 0);

    const Result help = runLexitally({QStringLiteral("-h")});
    QCOMPARE(help.status, 0);
    // The wrapped lines and the two blank ones are part of the comparison, so a changed option
    // description has to be changed here too. The positions matter as well: helpLine() is called
    // with 3, 4 and 5, and the Windows branch replaces entry 9.
    QList<QByteArray> expected{
            "Usage: " + startedAs(executable).toUtf8() + " [options] <input file>",
            "Counts the number of occurrences of words (separated by spaces) in a text file.",
            "(<the number of identical words>) <word>",
            QByteArray("Copyright (C) ") + Identity::rightsYears + ' ' + Identity::rightsHolder + '.',
            Identity::homePage,
            Identity::contact,
            "",
            "",
            "Options:",
            "  -h, --help     Displays help on commandline options.",
            "  --help-all     Displays help including Qt specific options.",
            "  -v, --version  Displays version information.",
            "  -a, --about    About lexitally",
            "  -c, --count    Does not print the words. Counts the number of words and the",
            "                 number of unique words.",
            "                 <words> (<unique words>)",
            "  --history      Displays version history.",
            "  -l, --license  Displays the license.",
            "  -w, --word     Sort the words alphabetically. (Default is to sort by number",
            "                 of occurrences.)",
            "",
            "Arguments:",
            "  <input file>   Full path and extension to the input file.",
    };
#if defined(Q_OS_WIN)
    // On Windows Qt's help option is -? too, which widens the column of names by one.
    for (QByteArray &line : expected) {
        // Descriptions start at index 17: "  -h, --help" is 12 characters and 5 spaces follow. One
        // more space there moves them to 18, which is where "  -?, -h, --help" with its two spaces
        // ends. Lines without the two leading spaces have no such column.
        if (line.startsWith("  ") && line.size() > 17)
            line.insert(17, ' ');
    }
    // Set after the loop, which would otherwise widen this line, already in its final form, once
    // more.
    expected[9] = "  -?, -h, --help  Displays help on commandline options.";
#endif
    QCOMPARE(lines(help.out), expected);
}

void TestCli::undeclaredOption()
{
    const Result result = runLexitally({words, QStringLiteral("--frobnicate")});
    // A valid file comes first, yet nothing is counted: the bad option stops the run. This error
    // goes to standard error and opens with the plain program name, whereas the messages about
    // input files go to standard output.
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray("lexitally: Unknown option 'frobnicate'.\n"));
    QCOMPARE(result.status, 1);
}

void TestCli::parserAsQtPrints_data()
{
    QTest::addColumn<QStringList>("arguments"); // "@" stands for the input file

    QTest::newRow("-h") << QStringList{"-h"};
    QTest::newRow("--help") << QStringList{"--help"};
    QTest::newRow("-? (help on Windows only)") << QStringList{"-?"};
    QTest::newRow("--help-all") << QStringList{"--help-all"};
    QTest::newRow("-v") << QStringList{"-v"};
    QTest::newRow("--version") << QStringList{"--version"};
    QTest::newRow("-v before -h") << QStringList{"-h", "-v"};
    QTest::newRow("-h before --help-all") << QStringList{"--help-all", "-h"};
    QTest::newRow("-v before --help-all") << QStringList{"--help-all", "-v"};
    QTest::newRow("-hv") << QStringList{"-hv"};
    QTest::newRow("help with a file and an option") << QStringList{"-c", "@", "--help"};
    QTest::newRow("help before about") << QStringList{"-a", "-h"};
    QTest::newRow("an unknown option") << QStringList{"--bogus"};
    QTest::newRow("an unknown option before -v") << QStringList{"-v", "--bogus", "-h"};
    QTest::newRow("an unknown letter among known ones") << QStringList{"-cxw", "@"};
    QTest::newRow("two unknown options") << QStringList{"-q", "--frobnicate"};
    QTest::newRow("an option given a value") << QStringList{"--version=2"};
    QTest::newRow("an unknown option beyond ASCII") << QStringList{"--über"};
    QTest::newRow("-h after --") << QStringList{"--", "-h"};
    QTest::newRow("a count") << QStringList{"-c", "@"};
    QTest::newRow("no argument") << QStringList();
}

// The parser's texts and statuses are those of Qt's own QCommandLineParser::process(), byte for
// byte, as a build of the program that calls it prints them.
void TestCli::parserAsQtPrints()
{
    QFETCH(QStringList, arguments);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^@$")), words);
    const QString qtProcess = QStringLiteral(LEXITALLY_QTPROCESS_EXECUTABLE);
    Result expected = run(qtProcess, arguments);
    QVERIFY2(!expected.crashed, expected.err.constData());
    // The help names the program as it was started.
    expected.out.replace(startedAs(qtProcess).toUtf8(), startedAs(executable).toUtf8());
#if defined(Q_OS_WIN)
    // On Windows, Qt writes them in the ANSI code page, and the program in UTF-8 as all its texts.
    expected.err = QString::fromLocal8Bit(expected.err).toUtf8();
#endif
    const Result result = runLexitally(arguments);
    QCOMPARE(result.out, expected.out);
    QCOMPARE(result.err, expected.err);
    QCOMPARE(result.status, expected.status);
}

void TestCli::standardInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("fromFile"); // standard input is the file of words, not a pipe
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");

    const QByteArray text = "b a b\r\nZebra apple, über\n";
    const QByteArray utf16 = QByteArray("\xff\xfe") + QByteArray("a\0 \0b\0 \0a\0\n\0", 12); // "a b a\n"
    QTest::newRow("a pipe") << QStringList{"/dev/stdin"} << false << text
                            << QByteArray("(2) b\n(1) Zebra\n(1) a\n(1) über\n");
    QTest::newRow("a pipe, -w") << QStringList{"-w", "/dev/stdin"} << false << text
                                << QByteArray("Zebra (1)\na (1)\nb (2)\nüber (1)\n");
    QTest::newRow("a pipe of UTF-16") << QStringList{"-c", "/dev/stdin"} << false << utf16 << QByteArray("3 (2)\n");
    QTest::newRow("an empty pipe") << QStringList{"-c", "/dev/stdin"} << false << QByteArray() << QByteArray("0 (0)\n");
    QTest::newRow("a file") << QStringList{"-c", "/dev/stdin"} << true << QByteArray() << QByteArray("5 (4)\n");
}

// /dev/stdin names standard input, a pipe or a file, on Windows too.
void TestCli::standardInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, fromFile);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QProcess process;
    if (fromFile)
        process.setStandardInputFile(words);
    const Result result = runProcess(process, executable, arguments, input);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.out, output);
    QCOMPARE(result.status, 0);
}

void TestCli::about()
{
    const Result result = runLexitally({QStringLiteral("--about"), words});
    // Built from the test's own view of the system, so the test and the program have to run on the
    // same one. In the same way QT_VERSION_STR below is fixed when the test is compiled, and both
    // must be built with the same Qt.
    const QByteArray system = (QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::prettyProductName()
                               + QLatin1Char(' ') + QSysInfo::currentCpuArchitecture())
                                      .toUtf8();
    QCOMPARE(lines(result.out), (QList<QByteArray>{"Compiled on: " + system, "Qt version: " QT_VERSION_STR}));
    QVERIFY(result.out.endsWith('\n'));
    QCOMPARE(result.status, 0);
}

void TestCli::license()
{
    const Result result = runLexitally({QStringLiteral("-l")});
    QCOMPARE(result.status, 0);
    QVERIFY(!result.out.contains('\r'));
    // The text closes with an empty line and one of three spaces, entries 635 and 636 of the list
    // below. That last line is the exception the loop at the end allows for.
    QVERIFY(result.out.endsWith("\n\n   \n"));
    const QList<QByteArray> text = lines(result.out);
    // Checked before the lines are picked out: at() must not be given an index past the end, and a
    // failed comparison leaves the function here.
    QCOMPARE(text.size(), 637);
    QCOMPARE(text.at(3), QByteArray());
    QCOMPARE(text.at(4), QByteArray("lexitally is free software: you can redistribute it and/or modify it"));
    QCOMPARE(text.at(6), QByteArray("by the Free Software Foundation."));
    QCOMPARE(text.at(10), QByteArray("MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the"));
    QCOMPARE(text.at(14), QByteArray("GNU GENERAL PUBLIC LICENSE"));
    QCOMPARE(text.at(15), QByteArray("Version 3, 29 June 2007"));
    QCOMPARE(text.at(16), QByteArray());
    QCOMPARE(text.at(17), QByteArray("Everyone is permitted to copy and distribute verbatim copies"));
    QCOMPARE(text.at(19), QByteArray());
    QCOMPARE(text.at(20), QByteArray("Preamble"));
    QCOMPARE(text.at(633), QByteArray("END OF TERMS AND CONDITIONS"));
    // Entries 0 to 13 are the program's own notice, ahead of the licence title at 14. The search
    // stops there because the licence text itself speaks of later versions.
    for (int i = 0; i < 14; ++i)
        QVERIFY2(!text.at(i).contains("later version"), text.at(i).constData());
    for (const QByteArray &line : text)
        QVERIFY2(!line.startsWith(' ') || line == "   ", line.constData());
}

// The licence's attribution block says what the help text says.
void TestCli::licenseAttributionMatchesHelp()
{
    // The number of lines is not checked here, so value() is used, which gives an empty line where
    // at() would need a valid index.
    const QList<QByteArray> text = lines(runLexitally({QStringLiteral("-l")}).out);
    QByteArray rights = helpLine(3);
    QVERIFY(rights.endsWith('.'));
    // The help line ends in a full stop and the licence line does not; the licence puts the
    // program's name in front instead.
    rights.chop(1);
    QCOMPARE(text.value(0), "lexitally " + rights);
    QCOMPARE(text.value(1), helpLine(4));
    QCOMPARE(text.value(2), helpLine(5));
}

void TestCli::history()
{
    const Result result = runLexitally({QStringLiteral("--history")});
    QCOMPARE(result.status, 0);
    const QList<QByteArray> text = lines(result.out);
    QCOMPARE(text.size(), 27);
    QList<QByteArray> versions;
    for (const QByteArray &line : text) {
        if (line.startsWith("Version "))
            versions << line;
    }
    QCOMPARE(versions,
             (QList<QByteArray>{"Version 1.0.7", "Version 1.0.5", "Version 1.0.4", "Version 1.0.3", "Version 1.0.2",
                                "Version 1.0.1", "Version 1.0.0"}));
    QCOMPARE(text.first(), QByteArray("February 13, 2023"));
    QCOMPARE(text.last(), QByteArray("Version 1.0.0"));
    QVERIFY(result.out.endsWith("Version 1.0.0\n"));
}

// The main function made here uses a QCoreApplication, so no display is needed. The class is
// declared in a source file, so its generated meta-object code has to be included below it.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
