// The program on hostile input and failing surroundings: binary files, huge words, special
// files, read and write errors, files larger than one string can hold, exhausted memory. Every
// case ends in a count and status 0, or in one clear message and status 1.

#include "processrunner.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

const QByteArray notReadable = "THE INPUT FILE IS NOT READABLE";

} // namespace

class TestRobustness : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void anyBytesAreText_data();
    void anyBytesAreText();
    void specialFiles_data();
    void specialFiles();
    void readError_data();
    void readError();
    void writeError_data();
    void writeError();
    void closedPipeIsQuiet();
    void largerThanAString();
    void outOfMemory();

private:
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

void TestRobustness::initTestCase()
{
    QVERIFY(dir.isValid());
    QFile sample(path("sample.txt"));
    QVERIFY(sample.open(QIODevice::WriteOnly));
    for (int i = 0; i < 400000; ++i)
        sample.write(QByteArray::number(i % 7000) + (i % 10 ? " " : "\n"));
    // Large enough to be counted in ranges on several threads.
    QFile large(path("large.txt"));
    QVERIFY(large.open(QIODevice::WriteOnly));
    for (int i = 0; i < 2000000; ++i)
        large.write(QByteArray::number(i % 70000) + (i % 10 ? " " : "\n"));
}

void TestRobustness::anyBytesAreText_data()
{
    QTest::addColumn<QString>("command"); // writes $F
    QTest::addColumn<QByteArray>("summary");

    QTest::newRow("binary") << "head -c 3000000 /dev/urandom > $F" << QByteArray();
    QTest::newRow("nul bytes inside words") << "printf 'a\\0b a\\0b\\n\\0' > $F" << QByteArray("3 (2)\n");
    QTest::newRow("truncated utf-8 at the end") << "printf 'caf\\xc3' > $F" << QByteArray("1 (1)\n");
    QTest::newRow("utf-16 with broken surrogates") << "printf '\\xff\\xfea\\x00 \\x00\\x00\\xd8,\\x00 \\x00\\x00\\xdc' > $F"
                                                   << QByteArray("2 (2)\n");
    QTest::newRow("only separators") << "yes ' ,\t\r\n\f\v' | head -c 5000000 > $F" << QByteArray("0 (0)\n");
    QTest::newRow("one word of 200 MiB") << "head -c 200M /dev/zero | tr '\\0' x > $F; echo ' y' >> $F"
                                         << QByteArray("2 (2)\n");
}

// Whatever the bytes, the program counts them by the word rules and succeeds.
void TestRobustness::anyBytesAreText()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, summary);
    const QString file = path("bytes.bin");
    QCOMPARE(runShell(QStringLiteral("F='%1'; %2").arg(file, command)).status, 0);
    for (const char *option : {"-c", "-w"}) {
        const Result result = runLexitally({QString::fromLatin1(option), file});
        QVERIFY(!result.crashed);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.err, QByteArray());
        if (!summary.isEmpty() && qstrcmp(option, "-c") == 0)
            QCOMPARE(result.out, summary);
    }
    QFile::remove(file);
}

void TestRobustness::specialFiles_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("status");

    QTest::newRow("/dev/null") << "$LEXITALLY -c /dev/null" << QByteArray("0 (0)\n") << 0;
    QTest::newRow("process substitution") << "$LEXITALLY <(printf 'b a\\nb')" << QByteArray("(2) b\n(1) a\n") << 0;
    QTest::newRow("named pipe") << "rm -f $D/fifo; mkfifo $D/fifo; (yes 'x y' | head -n 100000 > $D/fifo &); "
                                   "$LEXITALLY -c $D/fifo"
                                << QByteArray("200000 (2)\n") << 0;
    QTest::newRow("standard input") << "printf 'a a' | $LEXITALLY -c /dev/stdin" << QByteArray("2 (1)\n") << 0;
    QTest::newRow("directory") << "cd $D && $LEXITALLY -c /" << QByteArray() << 1;
}

void TestRobustness::specialFiles()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, output);
    QFETCH(int, status);
    const Result result = runShell(QStringLiteral("D='%1'; %2").arg(dir.path(), command));
    QCOMPARE(result.err, QByteArray());
    if (status == 0)
        QCOMPARE(result.out, output);
    else
        QCOMPARE(result.out, message(notReadable, executable));
    QCOMPARE(result.status, status);
}

void TestRobustness::readError_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("call"); // the system call that fails
    QTest::addColumn<int>("failing"); // which of its calls on the file
    QTest::newRow("first read") << "sample.txt" << "read" << 1;
    QTest::newRow("a read in the middle") << "sample.txt" << "read" << 4;
    QTest::newRow("a range read in the middle") << "large.txt" << "pread64" << 9;
}

// An I/O error while reading is injected with strace; the program prints no partial report.
void TestRobustness::readError()
{
    QFETCH(QString, file);
    QFETCH(QString, call);
    QFETCH(int, failing);
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("strace is not installed");
    if (run(QStringLiteral("strace"), {"-qq", "-o", "/dev/null", executable, "-v"}).status != 0)
        QSKIP("strace cannot trace here (ptrace is not permitted)");
    const QString input = dir.filePath(file);
    const QStringList trace{"-f", "-qq", "-o", "/dev/null", "-P", input, "-e", "trace=" + call, "-e"};
    const Result result = run(QStringLiteral("strace"),
                              trace + QStringList{QStringLiteral("inject=%1:error=EIO:when=%2").arg(call).arg(failing),
                                                  executable, QStringLiteral("-c"), input});
    QCOMPARE(result.out, message(notReadable, executable));
    QCOMPARE(result.status, 1);
}

void TestRobustness::writeError_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("redirection");
    QTest::addColumn<QByteArray>("error");

    const QByteArray noSpace = "lexitally: cannot write to standard output: No space left on device\n";
    QTest::newRow("listing to a full disk") << "$D/sample.txt" << "> /dev/full" << noSpace;
    QTest::newRow("summary to a full disk") << "-c $D/sample.txt" << "> /dev/full" << noSpace;
    QTest::newRow("licence to a full disk") << "--license" << "> /dev/full" << noSpace;
    QTest::newRow("message to a full disk") << "" << "> /dev/full" << noSpace;
    QTest::newRow("closed output") << "-w $D/sample.txt" << ">&-"
                                   << QByteArray("lexitally: cannot write to standard output: Bad file descriptor\n");
    // The parser writes these texts and ends the process itself.
    const QByteArray closed = "lexitally: cannot write to standard output: Bad file descriptor\n";
    const QByteArray tooLarge = "lexitally: cannot write to standard output: File too large\n";
    QTest::newRow("-h to a full disk") << "-h" << "> /dev/full" << noSpace;
    QTest::newRow("--help-all to a full disk") << "--help-all" << "> /dev/full" << noSpace;
    QTest::newRow("--version to a full disk") << "--version" << "> /dev/full" << noSpace;
    QTest::newRow("--help to a closed output") << "--help" << ">&-" << closed;
    QTest::newRow("-v to a closed output") << "-v" << ">&-" << closed;
    QTest::newRow("-h beyond the file size limit") << "-h" << "> $D/limited.txt" << tooLarge;
    QTest::newRow("--version beyond the file size limit") << "--version" << "> $D/limited.txt" << tooLarge;
}

// A failed write is the one message that goes to standard error. Every row runs with a file size
// limit of zero, which only a write to a regular file meets.
void TestRobustness::writeError()
{
    QFETCH(QString, arguments);
    QFETCH(QString, redirection);
    QFETCH(QByteArray, error);
    const Result result =
            runShell(QStringLiteral("D='%1'; ulimit -f 0; $LEXITALLY %2 %3").arg(dir.path(), arguments, redirection));
    QCOMPARE(result.err, error);
    QCOMPARE(result.status, 1);
}

// A reader that stops early ends the program without a word, as it does any Unix filter.
void TestRobustness::closedPipeIsQuiet()
{
    const Result result = runShell(QStringLiteral("seq 1 300000 > '%1/many.txt'; $LEXITALLY -w '%1/many.txt' | head -n 1; "
                                                  "echo \"status ${PIPESTATUS[0]}\"")
                                           .arg(dir.path()));
    QCOMPARE(result.err, QByteArray());
    QVERIFY2(result.out == "1 (1)\nstatus 141\n" || result.out == "1 (1)\nstatus 1\n", result.out.constData());
}

// 1200 MiB of text through a pipe: more characters than one string can hold, counted exactly in
// memory that the vocabulary bounds.
void TestRobustness::largerThanAString()
{
    if (!QFile::exists(QStringLiteral("/usr/bin/time")))
        QSKIP("/usr/bin/time is not installed");
    const Result result = runShell(QStringLiteral("yes 'lorem ipsum' | head -c 1200M | /usr/bin/time -f '%M' -o '%1/rss' "
                                                  "$LEXITALLY -c /dev/stdin; cat '%1/rss'")
                                           .arg(dir.path()));
    QCOMPARE(result.status, 0);
    const QList<QByteArray> lines = result.out.split('\n');
    QCOMPARE(lines.value(0), QByteArray("209715200 (2)"));
    // AddressSanitizer keeps freed memory in quarantine, up to 256 MiB, so its peak says nothing.
    const qint64 peakKiB = lines.value(1).toLongLong();
    if (!sanitized)
        QVERIFY2(peakKiB > 0 && peakKiB < 256 * 1024, lines.value(1).constData());
}

// With too little memory for the vocabulary, the program says so instead of aborting.
void TestRobustness::outOfMemory()
{
    if (sanitized)
        QSKIP("the sanitizers need more address space than this test allows");
    const Result result = runShell(QStringLiteral("seq 1 15000000 > '%1/vocabulary.txt'; ulimit -v 400000; "
                                                  "$LEXITALLY '%1/vocabulary.txt'")
                                           .arg(dir.path()));
    QFile::remove(path("vocabulary.txt"));
    QVERIFY(!result.crashed);
    QCOMPARE(result.out, QByteArray("NOT ENOUGH MEMORY TO COUNT THE WORDS OF THE INPUT FILE\n"));
    QCOMPARE(result.status, 1);
}

QTEST_GUILESS_MAIN(TestRobustness)
#include "tst_robustness.moc"
