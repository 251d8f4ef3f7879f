// The program on hostile input and failing surroundings: binary files, huge words, special
// files, read and write errors, files larger than one string can hold, exhausted memory, runs of
// text that are never words, words made to collide in a hash. Every case ends in a count and
// status 0, or in one clear message and status 1.

#include "processrunner.h"

#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#if defined(LEXITALLY_THREAD_SANITIZER)
constexpr bool threadSanitized = true;
#else
constexpr bool threadSanitized = false;
#endif

const QByteArray notReadable = "THE INPUT FILE IS NOT READABLE";
const QByteArray notEnoughMemory = "NOT ENOUGH MEMORY TO COUNT THE WORDS OF THE INPUT FILE\n";

// A shell function X that writes 9,000,000 bytes of lines of "x": a file that holds them is large
// enough to be counted in ranges on several threads. Its alphabetical listing is largeListing.
const QString largeLines = QStringLiteral("X() { yes 'x x x x x x x x x' | head -n 500000; }; ");
const QByteArray largeListing = "x (4500000)\n";

// The command that pins what follows it to the first CPU that this process may run on.
const QString pinnedToOneCore = QStringLiteral("taskset -c \"$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')\" ");

bool canPin()
{
    return !QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty();
}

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
    void edgesOfTheFile_data();
    void edgesOfTheFile();
    void boundedMemory_data();
    void boundedMemory();
    void listingOutOfMemory_data();
    void listingOutOfMemory();
    void hashFloods_data();
    void hashFloods();
    void coresDoNotChangeTheOutput_data();
    void coresDoNotChangeTheOutput();

private:
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
    qint64 leastLimit = 0; // of address space, in KiB, for listingOutOfMemory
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
    QTest::newRow("utf-16 with broken surrogates")
            << "printf '\\xff\\xfea\\x00 \\x00\\x00\\xd8,\\x00 \\x00\\x00\\xdc' > $F" << QByteArray("2 (2)\n");
    QTest::newRow("only separators") << "yes ' ,\t\r\n\f\v' | head -c 5000000 > $F" << QByteArray("0 (0)\n");
    QTest::newRow("one word of 200 MiB") << "head -c 200M /dev/zero | tr '\\0' x > $F; echo ' y' >> $F"
                                         << QByteArray("2 (2)\n");
}

// Whatever the bytes, the program counts them by the word rules and succeeds.
void TestRobustness::anyBytesAreText()
{
    SKIP_ON_WINDOWS("the files are made by bash pipelines from /dev/urandom and /dev/zero");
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
    // Files of the kernel's whose size is not their length: 0 in /proc, a page in /sys. They
    // are counted as what they hold, as their bytes through a pipe are.
    for (const char *kernelFile : {"/proc/version", "/proc/self/mounts", "/sys/devices/system/cpu/online"}) {
        QTest::addRow("%s", kernelFile) << QStringLiteral(
                                                   "f=%1; cat $f > $D/copy && $LEXITALLY $D/copy > $D/expected && "
                                                   "[ -s $D/expected ] && $LEXITALLY $f | cmp - $D/expected && "
                                                   "echo same")
                                                   .arg(QLatin1String(kernelFile))
                                        << QByteArray("same\n") << 0;
    }
}

void TestRobustness::specialFiles()
{
    SKIP_ON_WINDOWS("no /dev/null, process substitution, named pipes or /dev/stdin");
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
    // A regular file is read at offsets, on one thread as in ranges on several.
    QTest::newRow("first read") << "sample.txt"
                                << "pread64" << 1;
    QTest::newRow("a read in the middle") << "sample.txt"
                                          << "pread64" << 4;
    QTest::newRow("a range read in the middle") << "large.txt"
                                                << "pread64" << 9;
}

// An I/O error while reading is injected with strace; the program prints no partial report.
void TestRobustness::readError()
{
    SKIP_ON_WINDOWS("read errors are injected with strace");
    QFETCH(QString, file);
    QFETCH(QString, call);
    QFETCH(int, failing);
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("strace is not installed");
    // Under an emulator, strace traces the emulator, which makes the program's calls on the file
    // as the program makes them.
    const QStringList quiet{"-qq", "-o", "/dev/null"};
    if (run(QStringLiteral("strace"), quiet + programCommand() + QStringList{"-v"}).status != 0)
        QSKIP("strace cannot trace here (ptrace is not permitted)");
    const QString input = dir.filePath(file);
    const QStringList trace{"-f", "-qq", "-o", "/dev/null", "-P", input, "-e", "trace=" + call, "-e"};
    const Result result = run(QStringLiteral("strace"),
                              trace + QStringList{QStringLiteral("inject=%1:error=EIO:when=%2").arg(call).arg(failing)}
                                      + programCommand() + QStringList{QStringLiteral("-c"), input});
    QCOMPARE(result.out, message(notReadable, executable));
    QCOMPARE(result.status, 1);
}

void TestRobustness::writeError_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("redirection");
    QTest::addColumn<QByteArray>("error");

    const QByteArray noSpace = "lexitally: cannot write to standard output: No space left on device\n";
    QTest::newRow("listing to a full disk") << "$D/sample.txt"
                                            << "> /dev/full" << noSpace;
    QTest::newRow("summary to a full disk") << "-c $D/sample.txt"
                                            << "> /dev/full" << noSpace;
    QTest::newRow("licence to a full disk") << "--license"
                                            << "> /dev/full" << noSpace;
    QTest::newRow("message to a full disk") << ""
                                            << "> /dev/full" << noSpace;
    QTest::newRow("closed output") << "-w $D/sample.txt"
                                   << ">&-"
                                   << QByteArray("lexitally: cannot write to standard output: Bad file descriptor\n");
    // The parser writes these texts and ends the process itself.
    const QByteArray closed = "lexitally: cannot write to standard output: Bad file descriptor\n";
    const QByteArray tooLarge = "lexitally: cannot write to standard output: File too large\n";
    QTest::newRow("-h to a full disk") << "-h"
                                       << "> /dev/full" << noSpace;
    QTest::newRow("--help-all to a full disk") << "--help-all"
                                               << "> /dev/full" << noSpace;
    QTest::newRow("--version to a full disk") << "--version"
                                              << "> /dev/full" << noSpace;
    QTest::newRow("--help to a closed output") << "--help"
                                               << ">&-" << closed;
    QTest::newRow("-v to a closed output") << "-v"
                                           << ">&-" << closed;
    QTest::newRow("-h beyond the file size limit") << "-h"
                                                   << "> $D/limited.txt" << tooLarge;
    QTest::newRow("--version beyond the file size limit") << "--version"
                                                          << "> $D/limited.txt" << tooLarge;
}

// A failed write is the one message that goes to standard error. Every row runs with a file size
// limit of zero, which only a write to a regular file meets.
void TestRobustness::writeError()
{
    SKIP_ON_WINDOWS("no /dev/full, closed descriptors from bash or ulimit -f");
    QFETCH(QString, arguments);
    QFETCH(QString, redirection);
    QFETCH(QByteArray, error);
    if (threadSanitized)
        QSKIP("ThreadSanitizer's runtime is ended by a file size limit (SIGXFSZ) whatever the program writes");
    const Result result =
            runShell(QStringLiteral("D='%1'; ulimit -f 0; $LEXITALLY %2 %3").arg(dir.path(), arguments, redirection));
    QCOMPARE(result.err, error);
    QCOMPARE(result.status, 1);
}

// A reader that stops early ends the program without a word, as it does any Unix filter.
void TestRobustness::closedPipeIsQuiet()
{
    SKIP_ON_WINDOWS("a bash pipeline into head, and no SIGPIPE");
    const Result result =
            runShell(QStringLiteral("seq 1 300000 > '%1/many.txt'; $LEXITALLY -w '%1/many.txt' | head -n 1; "
                                    "echo \"status ${PIPESTATUS[0]}\"")
                             .arg(dir.path()));
    QCOMPARE(result.err, QByteArray());
    QVERIFY2(result.out == "1 (1)\nstatus 141\n" || result.out == "1 (1)\nstatus 1\n", result.out.constData());
}

// 1200 MiB of text through a pipe: more characters than one string can hold, counted exactly in
// memory that the vocabulary bounds.
void TestRobustness::largerThanAString()
{
    SKIP_ON_WINDOWS("1200 MiB through a bash pipeline, measured with /usr/bin/time");
    if (!QFile::exists(QStringLiteral("/usr/bin/time")))
        QSKIP("/usr/bin/time is not installed");
    const Result result =
            runShell(QStringLiteral("yes 'lorem ipsum' | head -c 1200M | /usr/bin/time -f '%M' -o '%1/rss' "
                                    "$LEXITALLY -c /dev/stdin; cat '%1/rss'")
                             .arg(dir.path()));
    QCOMPARE(result.status, 0);
    const QList<QByteArray> lines = result.out.split('\n');
    QCOMPARE(lines.value(0), QByteArray("209715200 (2)"));
    // AddressSanitizer keeps freed memory in quarantine, up to 256 MiB, so its peak says nothing.
    const qint64 peakKiB = lines.value(1).toLongLong();
    if (!sanitized)
        QVERIFY2(peakKiB > 0 && peakKiB < qint64(256) * 1024, lines.value(1).constData());
}

// With too little memory for the vocabulary, the program says so instead of aborting.
void TestRobustness::outOfMemory()
{
    SKIP_ON_WINDOWS("ulimit -v bounds no Windows process");
    if (sanitized || threadSanitized)
        QSKIP("the sanitizers need more address space than this test allows");
    SKIP_UNDER_EMULATION("the limit bounds the emulator too, whose own allocations fail in the program's place");
    const Result result = runShell(QStringLiteral("seq 1 15000000 > '%1/vocabulary.txt'; ulimit -v 400000; "
                                                  "$LEXITALLY '%1/vocabulary.txt'")
                                           .arg(dir.path()));
    QFile::remove(path("vocabulary.txt"));
    QVERIFY(!result.crashed);
    QCOMPARE(result.out, QByteArray("NOT ENOUGH MEMORY TO COUNT THE WORDS OF THE INPUT FILE\n"));
    QCOMPARE(result.status, 1);
}

void TestRobustness::edgesOfTheFile_data()
{
    QTest::addColumn<QString>("command"); // writes $F
    QTest::addColumn<QByteArray>("listing"); // alphabetical

    const QByteArray replacement = "\xef\xbf\xbd";
    const QList<QPair<const char *, int>> cutShort{{"\\xc3", 1}, {"\\xe2\\x82", 2}, {"\\xf0\\x9f\\x98", 3}};
    for (const bool large : {false, true}) {
        const char *size = large ? "large" : "small";
        const QString lines = large ? QStringLiteral("X; ") : QString();
        const QByteArray linesListing = large ? largeListing : QByteArray();
        // A sequence cut short at the end of the file is replaced as before a line feed: one
        // U+FFFD a byte.
        for (const auto &[sequence, length] : cutShort) {
            for (const bool lineFeed : {false, true}) {
                QTest::addRow("%s, %d-byte sequence cut short %s", size, length + 1,
                              lineFeed ? "before a line feed" : "at the end")
                        << QStringLiteral("{ %1printf 'caf caf%2%3'; } > $F")
                                   .arg(lines, QLatin1String(sequence), lineFeed ? "\\n" : "")
                        << "caf (1)\ncaf" + replacement.repeated(length) + " (1)\n" + linesListing;
            }
        }
        // A byte-order mark is skipped at the start of the file only.
        QTest::addRow("%s, a mark leading a word", size) << QStringLiteral("{ %1printf 'a \\xef\\xbb\\xbf"
                                                                           "b b'; } > $F")
                                                                    .arg(lines)
                                                         << "a (1)\nb (1)\n" + linesListing
                        + "\xef\xbb\xbf"
                          "b (1)\n";
        QTest::addRow("%s, a mark at the start", size) << QStringLiteral("{ printf '\\xef\\xbb\\xbf"
                                                                         "b b\\n'; %1} > $F")
                                                                  .arg(lines)
                                                       << "b (2)\n" + linesListing;
        QTest::addRow("%s, two marks at the start", size) << QStringLiteral("{ printf '\\xef\\xbb\\xbf\\xef\\xbb\\xbf"
                                                                            "b b\\n'; %1} > $F")
                                                                     .arg(lines)
                                                          << "b (1)\n" + linesListing
                        + "\xef\xbb\xbf"
                          "b (1)\n";
    }
}

// The first and last bytes of a file are decoded alike on one thread (a small file) and in ranges
// on several (a large one).
void TestRobustness::edgesOfTheFile()
{
    SKIP_ON_WINDOWS("the files are made by bash");
    QFETCH(QString, command);
    QFETCH(QByteArray, listing);
    const QString file = path("edges.txt");
    const auto removeFile = qScopeGuard([&] { QFile::remove(file); });
    QCOMPARE(runShell(QStringLiteral("F='%1'; %2%3").arg(file, largeLines, command)).status, 0);
    const Result result = runLexitally({QStringLiteral("-w"), file});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.out, listing);
    QCOMPARE(result.status, 0);
}

void TestRobustness::boundedMemory_data()
{
    QTest::addColumn<QString>("command"); // writes $F
    QTest::addColumn<bool>("piped"); // read through a pipe, on one thread, rather than as a file
    QTest::addColumn<QByteArray>("summary");

    const QString commaTab = QStringLiteral("yes ',\t' | tr -d '\\n' | head -c 256M > $F");
    QTest::newRow("256 MiB of comma and tab") << commaTab << false << QByteArray("0 (0)\n");
    QTest::newRow("256 MiB of comma and tab through a pipe") << commaTab << true << QByteArray("0 (0)\n");
    QTest::newRow("64 MiB of minified json")
            << QStringLiteral("yes '{\"a\":1,\"b\":[1,2,3]}' | tr -d '\\n' | head -c 64M > $F") << false
            << QByteArray("0 (0)\n");
    QTest::newRow("128 MiB of comma and tab in utf-16")
            << QStringLiteral("printf ',\\0\\t\\0' > $F.part; for i in $(seq 25); do cat $F.part $F.part > $F.twice; "
                              "mv $F.twice $F.part; done; { printf '\\xff\\xfe'; cat $F.part; } > $F; rm $F.part")
            << false << QByteArray("0 (0)\n");
    // Trimming removes white space at the ends of a token, so only the word between is kept.
    QTest::newRow("a word after 128 MiB of tabs")
            << QStringLiteral("{ head -c 128M /dev/zero | tr '\\0' '\\t'; printf x; } > $F") << false
            << QByteArray("1 (1)\n");
    QTest::newRow("a word before 128 MiB of tabs")
            << QStringLiteral("{ printf x; head -c 128M /dev/zero | tr '\\0' '\\t'; } > $F") << false
            << QByteArray("1 (1)\n");
    // Letters after a tab that follows a letter reject the token, however many come at once.
    QTest::newRow("letters after a tab after letters") << QStringLiteral(
            "{ head -c 63 /dev/zero | tr '\\0' x; printf '\\t'; head -c 128M /dev/zero | tr '\\0' y; } > $F")
                                                       << false << QByteArray("0 (0)\n");
    // The tab stays between the two characters however much white space is dropped after it.
    QTest::newRow("a tab, 64 MiB of no-break spaces and a character")
            << QStringLiteral("{ printf 'x\\t'; yes $'\\xc2\\xa0' | tr -d '\\n' | head -c 64M; printf y; } > $F")
            << false << QByteArray("0 (0)\n");
}

// Text that never separates its tokens is counted in memory that does not grow with it: what is
// read of a token that cannot be a word is dropped, and white space that trimming removes is not
// kept.
void TestRobustness::boundedMemory()
{
    SKIP_ON_WINDOWS("bash pipelines measured with /usr/bin/time");
    QFETCH(QString, command);
    QFETCH(bool, piped);
    QFETCH(QByteArray, summary);
    if (sanitized)
        QSKIP("the sanitizers take more memory than this test allows");
    if (!QFile::exists(QStringLiteral("/usr/bin/time")))
        QSKIP("/usr/bin/time is not installed");
    const QString file = path("run.txt");
    const auto removeFile = qScopeGuard([&] { QFile::remove(file); });
    QCOMPARE(runShell(QStringLiteral("F='%1'; %2").arg(file, command)).status, 0);
    const QString measured = QStringLiteral("/usr/bin/time -f '%M' -o '%1/rss' $LEXITALLY -c").arg(dir.path());
    const Result result = runShell(QStringLiteral("%1; status=$?; cat '%2/rss'; exit $status")
                                           .arg(piped ? QStringLiteral("cat '%1' | %2 /dev/stdin").arg(file, measured)
                                                      : QStringLiteral("%1 '%2'").arg(measured, file),
                                                dir.path()));
    QCOMPARE(result.status, 0);
    const QList<QByteArray> lines = result.out.split('\n');
    QCOMPARE(lines.value(0) + '\n', summary);
    const qint64 peakKiB = lines.value(1).toLongLong();
    QVERIFY2(peakKiB > 0 && peakKiB < qint64(64) * 1024, lines.value(1).constData());
}

void TestRobustness::listingOutOfMemory_data()
{
    QTest::addColumn<QString>("command"); // writes $F
    QTest::addColumn<QString>("arguments"); // before the file
    QTest::addColumn<bool>("pinned"); // to one core

    QTest::newRow("one word of 32 MiB") << "head -c 32M /dev/zero | tr '\\0' x > $F"
                                        << "" << false;
    QTest::newRow("one word of 32 MiB beyond ascii, alphabetical")
            << QStringLiteral("yes '\u00e9' | tr -d '\\n' | head -c 32M > $F") << "-w" << false;
    // The hash table of these is nearly full, so smaller than what sorting them takes.
    const QString distinct = QStringLiteral("seq -f '%1%.0f' 1 700000 | paste -d' ' - - - - - - - - - - > $F");
    QTest::newRow("700,000 distinct words on one core") << distinct.arg("w") << "" << true;
    QTest::newRow("700,000 distinct words beyond ascii, alphabetical")
            << distinct.arg(QStringLiteral("\u00e9")) << "-w" << false;
}

// Under limits of address space from too little to count the file up to enough for its listing,
// the program prints the whole listing or, before any line of it, the message alone.
void TestRobustness::listingOutOfMemory()
{
    SKIP_ON_WINDOWS("ulimit -v bounds no Windows process");
    QFETCH(QString, command);
    QFETCH(QString, arguments);
    QFETCH(bool, pinned);
    if (sanitized || threadSanitized)
        QSKIP("the sanitizers need more address space than this test allows");
    SKIP_UNDER_EMULATION("the limit bounds the emulator too, whose own allocations fail in the program's place");
    if (pinned && !canPin())
        QSKIP("taskset is not installed");
    const QString file = path("listing.txt");
    const auto removeFile = qScopeGuard([&] { QFile::remove(file); });
    QCOMPARE(runShell(QStringLiteral("F='%1'; %2").arg(file, command)).status, 0);
    const QString limited = QStringLiteral("ulimit -v %1; %2$LEXITALLY %3 '%4'");
    const QString prefix = pinned ? pinnedToOneCore : QString();
    const Result whole = runShell(limited.arg(QStringLiteral("unlimited"), prefix, arguments, file));
    QCOMPARE(whole.status, 0);
    QCOMPARE(whole.err, QByteArray());

    // The least limit, in KiB, under which the program starts and counts an empty file, with a
    // margin: below it the dynamic loader or Qt fails before anything is counted.
    if (leastLimit == 0) {
        qint64 low = 16 << 10, high = 4 << 20;
        while (high - low > 2048) {
            const qint64 middle = (low + high) / 2;
            const Result empty =
                    runShell(limited.arg(middle).arg(QString(), QStringLiteral("-c"), QStringLiteral("/dev/null")));
            (empty.out == "0 (0)\n" ? high : low) = middle;
        }
        leastLimit = high + 8192;
    }

    // Runs the program under limit KiB: 1 if it printed the whole listing, 0 if the message alone,
    // -1 (with why) for anything else.
    QString why;
    const auto outcome = [&](qint64 limit) {
        const Result result = runShell(limited.arg(limit).arg(prefix, arguments, file));
        if (!result.crashed && result.status == 0 && result.out == whole.out)
            return 1;
        if (!result.crashed && result.status == 1 && result.out == notEnoughMemory)
            return 0;
        why = QStringLiteral("under ulimit -v %1: status %2, %3 bytes out, ending \"%4\", error \"%5\"")
                      .arg(limit)
                      .arg(result.crashed ? QStringLiteral("crashed") : QString::number(result.status))
                      .arg(result.out.size())
                      .arg(QString::fromLatin1(result.out.right(60).toPercentEncoding(" ()\n")),
                           QString::fromLocal8Bit(result.err.left(200)));
        return -1;
    };
    // A quarter more each time up to a limit that is enough, then four limits between it and the
    // last one that was not, where the count may fit and the listing not.
    qint64 notEnough = leastLimit, limit = leastLimit;
    int result = outcome(limit);
    QVERIFY2(result >= 0, qPrintable(why));
    QVERIFY2(result == 0, "the file is counted under the least limit: the test needs a larger one");
    while (result == 0) {
        notEnough = limit;
        limit = limit * 5 / 4;
        QVERIFY2(limit < qint64(64) << 20, "no limit below 64 GiB is enough");
        result = outcome(limit);
        QVERIFY2(result >= 0, qPrintable(why));
    }
    for (int i = 1; i <= 4; ++i)
        QVERIFY2(outcome(notEnough + (limit - notEnough) * i / 5) >= 0, qPrintable(why));
}

void TestRobustness::hashFloods_data()
{
    QTest::addColumn<QString>("words"); // the arguments of tests/floodwords.py
    QTest::addColumn<int>("copies"); // of the words, one after the other, in the file
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QByteArray>("summary");

    QTest::newRow("one CRC32C, 11 characters") << "crc 11 160000" << 1 << "" << QByteArray("160000 (160000)\n");
    QTest::newRow("one CRC32C, 64 characters") << "crc 64 80000" << 1 << "" << QByteArray("80000 (80000)\n");
    QTest::newRow("Aa and BB blocks") << "aabb 17" << 1 << "" << QByteArray("131072 (131072)\n");
    QTest::newRow("Aa and BB blocks, QT_HASH_SEED=0")
            << "aabb 17" << 1 << "QT_HASH_SEED=0" << QByteArray("131072 (131072)\n");
    QTest::newRow("one CRC32C, in ranges on several threads")
            << "crc 11 160000" << 6 << "" << QByteArray("960000 (160000)\n");
}

// Distinct words that share one Qt string hash under every seed, or under Qt's fallback hash, are
// each counted apart, whatever QT_HASH_SEED says. (How long they take is the benchmark's matter.)
void TestRobustness::hashFloods()
{
    SKIP_ON_WINDOWS("the floods are made and compared by bash pipelines");
    QFETCH(QString, words);
    QFETCH(int, copies);
    QFETCH(QString, environment);
    QFETCH(QByteArray, summary);
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty() && QFile::exists(QStringLiteral("/usr/bin/python3")))
        python = QStringLiteral("/usr/bin/python3");
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    const QString wordFile = path("flood.words"), file = path("flood.txt");
    const auto removeFiles = qScopeGuard([&] {
        QFile::remove(wordFile);
        QFile::remove(file);
    });
    const Result generated = run(python,
                                 QStringList{QStringLiteral(LEXITALLY_SOURCE_DIR "/tests/floodwords.py")}
                                         + words.split(QLatin1Char(' ')) + QStringList{QStringLiteral("-o"), wordFile});
    QVERIFY2(generated.status == 0, generated.err.constData());
    const QString copied =
            QStringLiteral("for i in $(seq %1); do cat '%2'; done > '%3'").arg(copies).arg(wordFile, file);
    QCOMPARE(runShell(copied).status, 0);
    // Each word once, in byte order, which is the order of UTF-16 code units for ASCII.
    const QByteArray listing =
            runShell(QStringLiteral("LC_ALL=C sort -u '%1' | sed 's/$/ (%2)/'").arg(wordFile).arg(copies)).out;
    const QString env = environment.isEmpty() ? QString() : QStringLiteral("env ") + environment + QLatin1Char(' ');
    const Result counted = runShell(QStringLiteral("%1$LEXITALLY -c '%2'").arg(env, file));
    QCOMPARE(counted.err, QByteArray());
    QCOMPARE(counted.out, summary);
    QCOMPARE(counted.status, 0);
    const Result listed = runShell(QStringLiteral("%1$LEXITALLY -w '%2'").arg(env, file));
    QCOMPARE(listed.err, QByteArray());
    QCOMPARE(listed.out, listing);
    QCOMPARE(listed.status, 0);
}

void TestRobustness::coresDoNotChangeTheOutput_data()
{
    QTest::addColumn<QString>("command"); // writes $F, over 8 MiB
    QTest::addColumn<QByteArray>("summary");

    QTest::newRow("many distinct words, some twice")
            << "{ seq -f 'long-word-%.0f' 1 300000; seq -f 'long-word-%.0f' 1 2 600000; } > $F"
            << QByteArray("600000 (450000)\n");
    QTest::newRow("no line feed")
            << "{ seq 1 1500000 | awk '{ printf \"w%d \", $1 % 20000 }'; printf 'caf\\xc3'; } > $F"
            << QByteArray("1500001 (20001)\n");
    QTest::newRow("lines longer than a thread's part")
            << "{ seq 1 1500000 | awk '{ printf \"w%d%s\", $1 % 20000, NR % 400000 ? \" \" : \"\\n\" }'; "
               "printf 'caf\\xc3'; } > $F"
            << QByteArray("1500001 (20001)\n");
    QTest::newRow("marks, carriage returns and cut-short sequences at the line ends")
            << "{ awk 'BEGIN { for (i = 0; i < 500000; i++) printf \"w%d caf\\303\\n\\357\\273\\277w%d x\\r\\n\", "
               "i % 5000, i % 7 }'; printf 'last caf\\xc3'; } > $F"
            << QByteArray("2000002 (5010)\n");
    QTest::newRow("utf-16, read on one thread")
            << "{ printf '\\xff\\xfe'; seq 1 1200000 | "
               "awk '{ printf \"w%d%s\", $1 % 30000, NR % 4 ? \" \" : \"\\n\" }' | iconv -f UTF-8 -t UTF-16LE; } > $F"
            << QByteArray("1200000 (30000)\n");
}

// A large file gives the same reports counted in ranges on every core, on one core, and read
// through a pipe, which is always read on one thread.
void TestRobustness::coresDoNotChangeTheOutput()
{
    SKIP_ON_WINDOWS(
            "the files are made by bash and piped through /dev/stdin; tst_differential compares every core with one there");
    QFETCH(QString, command);
    QFETCH(QByteArray, summary);
    const QString file = path("cores.txt");
    const auto removeFile = qScopeGuard([&] { QFile::remove(file); });
    QCOMPARE(runShell(QStringLiteral("F='%1'; %2").arg(file, command)).status, 0);
    QVERIFY(QFileInfo(file).size() > (qint64(8) << 20));
    for (const char *option : {"-c", "-w", ""}) {
        const Result piped =
                runShell(QStringLiteral("cat '%1' | $LEXITALLY %2 /dev/stdin").arg(file, QLatin1String(option)));
        QCOMPARE(piped.err, QByteArray());
        QCOMPARE(piped.status, 0);
        if (qstrcmp(option, "-c") == 0)
            QCOMPARE(piped.out, summary);
        QStringList ways{QString()};
        if (canPin())
            ways << pinnedToOneCore;
        for (const QString &way : ways) {
            const Result result =
                    runShell(QStringLiteral("%1$LEXITALLY %2 '%3'").arg(way, QLatin1String(option), file));
            QCOMPARE(result.err, QByteArray());
            QCOMPARE(result.status, 0);
            QCOMPARE(result.out, piped.out);
        }
    }
}

QTEST_GUILESS_MAIN(TestRobustness)
#include "tst_robustness.moc"
