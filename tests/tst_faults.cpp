// The program when its surroundings fail it in the middle of a run: an input file cut short,
// rewritten or grown while it is counted, and memory that runs out at any one allocation, before
// the count or while a listing prints. The helpers in tests/shims, preloaded into the program,
// make each of these happen at a chosen read or allocation, so that no test races the program.

#include "processrunner.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

#if defined(LEXITALLY_CHANGEFILE_SHIM) && defined(LEXITALLY_FAILMALLOC_SHIM)
const QString changeFileShim = QStringLiteral(LEXITALLY_CHANGEFILE_SHIM);
const QString failMallocShim = QStringLiteral(LEXITALLY_FAILMALLOC_SHIM);
#else
const QString changeFileShim;
const QString failMallocShim;
#endif
#if defined(LEXITALLY_MANYCPUS_SHIM)
const QString manyCpusShim = QStringLiteral(LEXITALLY_MANYCPUS_SHIM);
#else
const QString manyCpusShim;
#endif

const QByteArray notReadable = "THE INPUT FILE IS NOT READABLE";
const QByteArray notEnoughMemory = "NOT ENOUGH MEMORY TO COUNT THE WORDS OF THE INPUT FILE\n";

// A run of the program: with a helper preloaded (and its settings, NAME=value), on every core or
// pinned to one.
struct Invocation {
    QString shim; // empty: none
    QStringList settings;
    QStringList arguments;
    int cpu = -1; // the CPU it is pinned to; -1: every core
};

// Runs the invocations, up to parallel of them at once, with their output in files of directory
// (so that no run waits for another's pipe to be read), and returns what each did.
std::vector<Result> runAll(const QList<Invocation> &invocations, int parallel, const QString &directory)
{
    std::vector<Result> results(std::size_t(invocations.size()));
    for (int first = 0; first < int(invocations.size()); first += parallel) {
        const int last = qMin(int(invocations.size()), first + parallel);
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = first; i < last; ++i) {
            const Invocation &invocation = invocations[i];
            QStringList arguments;
            if (invocation.cpu >= 0)
                arguments << QStringLiteral("-c") << QString::number(invocation.cpu) << QStringLiteral("env");
            if (!invocation.shim.isEmpty())
                arguments << QStringLiteral("LD_PRELOAD=") + invocation.shim;
            arguments << invocation.settings << programCommand() << invocation.arguments;
            auto process = std::make_unique<QProcess>();
            process->setStandardOutputFile(directory + QStringLiteral("/run%1.out").arg(i - first));
            process->setStandardErrorFile(directory + QStringLiteral("/run%1.err").arg(i - first));
            process->start(invocation.cpu >= 0 ? QStringLiteral("taskset") : QStringLiteral("env"), arguments);
            process->closeWriteChannel();
            processes.push_back(std::move(process));
        }
        // A safety net for a run that hangs, far beyond what any takes.
        const QDeadlineTimer deadline(300000);
        for (int i = first; i < last; ++i) {
            QProcess &process = *processes[std::size_t(i - first)];
            Result &result = results[std::size_t(i)];
            if (!process.waitForFinished(int(qMax<qint64>(1, deadline.remainingTime())))) {
                process.kill();
                process.waitForFinished();
                result.crashed = true;
            } else {
                result.status = process.exitCode();
                result.crashed = process.exitStatus() != QProcess::NormalExit;
            }
            for (auto [suffix, bytes] : {std::pair{"out", &result.out}, std::pair{"err", &result.err}}) {
                QFile file(directory + QStringLiteral("/run%1.%2").arg(i - first).arg(QLatin1String(suffix)));
                if (file.open(QIODevice::ReadOnly))
                    *bytes = file.readAll();
            }
        }
    }
    return results;
}

Result runOne(const Invocation &invocation, const QString &directory)
{
    return runAll({invocation}, 1, directory).front();
}

// The numbers of a helper's report line ("name value name value ..."), by name.
QMap<QByteArray, qint64> readReport(const QString &path)
{
    QFile file(path);
    QMap<QByteArray, qint64> values;
    if (!file.open(QIODevice::ReadOnly))
        return values;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    for (int i = 0; i + 1 < int(fields.size()); i += 2)
        values.insert(fields[i], fields[i + 1].toLongLong());
    return values;
}

// What a run did, in a line: its status, how much of the output came and how it ends.
QString describe(const Result &result, const QByteArray &whole)
{
    return QStringLiteral("%1, %2 of %3 lines out, ending \"%4\", error \"%5\"")
            .arg(result.crashed ? QStringLiteral("crashed (%1)").arg(result.status)
                                : QStringLiteral("status %1").arg(result.status))
            .arg(result.out.count('\n'))
            .arg(whole.count('\n'))
            .arg(QString::fromLatin1(result.out.right(70).toPercentEncoding(" ()")),
                 QString::fromLocal8Bit(result.err.left(120)).simplified());
}

// Which allocations to fail, one a run, of the made ones after the arming point: each of them
// and the one after the last, which never comes, so that the run is whole; or, when there are
// too many to run in turn, the first 200 and 200 spread evenly over the rest, the last among them.
QList<qint64> allocationsToFail(qint64 made)
{
    QList<qint64> chosen;
    constexpr qint64 each = 200, spread = 200;
    if (made + 1 <= each + spread) {
        for (qint64 n = 1; n <= made + 1; ++n)
            chosen << n;
        return chosen;
    }
    for (qint64 n = 1; n <= each; ++n)
        chosen << n;
    for (qint64 i = 1; i <= spread; ++i)
        chosen << each + (made - each) * i / spread;
    chosen << made + 1;
    return chosen;
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void changedFile_data();
    void changedFile();
    void serialInput_data();
    void serialInput();
    void listingAllocations_data();
    void listingAllocations();
    void startAllocations_data();
    void startAllocations();
    void manyPossibleProcessors();
    void cpuQuota_data();
    void cpuQuota();
    void listingMemoryOnEveryCore();

private:
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
    QList<int> cpus;
};

void TestFaults::initTestCase()
{
    SKIP_ON_WINDOWS("the faults are made by helpers that the GNU dynamic loader preloads into runs that bash starts");
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(path("runs")));
    cpus = allowedCpus();
    // Large enough to be counted in ranges on several threads; a copy of the same size with other
    // words, to write over it; and words to add to it.
    const QString words =
            QStringLiteral("seq 1 2600000 | awk '{ printf \"w%d%s\", $1 % 70000, NR % 10 ? \" \" : \"\\n\" }'");
    QCOMPARE(runShell(QStringLiteral("D='%1'; %2 > $D/words.txt && tr w v < $D/words.txt > $D/other.txt && "
                                     "seq -f 'grown%.0f' 1 200000 > $D/added.txt")
                              .arg(dir.path(), words))
                     .status,
             0);
    QVERIFY(QFileInfo(path("words.txt")).size() > (qint64(16) << 20));
    // 100,000 distinct words of two CJK letters, which are encoded as they are listed.
    QFile cjk(path("cjk.txt"));
    QVERIFY(cjk.open(QIODevice::WriteOnly));
    QString text;
    for (int i = 0; i < 100000; ++i) {
        text += QChar(0x4e00 + i % 1000);
        text += QChar(0x4e00 + i / 1000);
        text += QLatin1Char(i % 10 == 9 ? '\n' : ' ');
    }
    cjk.write(text.toUtf8());
}

// Why the preloaded helpers cannot be used here, or null if they can.
static const char *missingShims()
{
    if (changeFileShim.isEmpty() || failMallocShim.isEmpty())
        return "the preloaded helpers are built on Linux only, and not with the sanitizers";
    if (QStandardPaths::findExecutable(QStringLiteral("env")).isEmpty())
        return "env is not installed";
    return nullptr;
}

void TestFaults::changedFile_data()
{
    QTest::addColumn<QString>("action"); // of tests/shims/changefile.c
    QTest::addColumn<bool>("timesKept"); // the modification time put back after the change
    QTest::addColumn<bool>("early"); // at the second read of the file, or halfway through its reads
    QTest::addColumn<bool>("pinned"); // to one core, where the file is read in one piece
    QTest::addColumn<QString>("option");

    for (const bool pinned : {false, true}) {
        const char *cores = pinned ? "one core" : "all cores";
        for (const bool early : {true, false}) {
            const char *when = early ? "early" : "in the middle";
            QTest::addRow("cut short %s, on %s", when, cores) << "truncate" << false << early << pinned << "-c";
            QTest::addRow("rewritten %s, on %s", when, cores) << "rewrite" << false << early << pinned << "-c";
            QTest::addRow("rewritten %s, its time put back, on %s", when, cores)
                    << "rewrite" << true << early << pinned << "-c";
            QTest::addRow("cut short and grown back %s, its time put back, on %s", when, cores)
                    << "regrow" << true << early << pinned << "-w";
            QTest::addRow("grown %s, on %s", when, cores) << "append" << false << early << pinned << "-w";
        }
    }
}

// A file that shrinks or is rewritten while it is counted gives the count of no state of it: a
// read that returns less than the file held when it was opened is not its end, and a file whose
// size, modification time or change time changed under the count gives no report but the
// not-readable message, even when the writer put its modification time back. One that only grew
// is counted as it was when it was opened.
void TestFaults::changedFile()
{
    QFETCH(QString, action);
    QFETCH(bool, timesKept);
    QFETCH(bool, early);
    QFETCH(bool, pinned);
    QFETCH(QString, option);
    if (const char *why = missingShims())
        QSKIP(why);
    if (pinned && (QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty() || cpus.isEmpty()))
        QSKIP("taskset is not installed");
    const QString file = path("changing.txt"), report = path("changefile.report");
    const auto removeFiles = qScopeGuard([&] {
        QFile::remove(file);
        QFile::remove(report);
    });
    const qint64 size = QFileInfo(path("words.txt")).size();
    QFile::remove(file);
    QVERIFY(QFile::copy(path("words.txt"), file));
    const int cpu = pinned ? cpus.first() : -1;

    // The report of the file as it is, and how many reads the program makes of it.
    const Result original =
            runOne({changeFileShim,
                    {QStringLiteral("CHANGEFILE_PATH=") + file, QStringLiteral("CHANGEFILE_REPORT=") + report},
                    {option, file},
                    cpu},
                   path("runs"));
    QCOMPARE(original.err, QByteArray());
    QCOMPARE(original.status, 0);
    const qint64 reads = readReport(report).value("calls");
    QVERIFY2(reads >= 4, qPrintable(QStringLiteral("the file is read in %1 calls").arg(reads)));

    const qint64 at = early ? 2 : reads / 2;
    QStringList settings{QStringLiteral("CHANGEFILE_PATH=") + file, QStringLiteral("CHANGEFILE_REPORT=") + report,
                         QStringLiteral("CHANGEFILE_AT=%1").arg(at), QStringLiteral("CHANGEFILE_ACTION=") + action};
    if (action != QLatin1String("rewrite") && action != QLatin1String("append"))
        settings << QStringLiteral("CHANGEFILE_SIZE=%1").arg(size / 3);
    if (action != QLatin1String("truncate"))
        settings << QStringLiteral("CHANGEFILE_SOURCE=")
                        + path(action == QLatin1String("append") ? "added.txt" : "other.txt");
    if (timesKept)
        settings << QStringLiteral("CHANGEFILE_TIMES=keep");
    const QDateTime modified = QFileInfo(file).lastModified();
    QFile::remove(report);
    const Result changed = runOne({changeFileShim, settings, {option, file}, cpu}, path("runs"));
    QCOMPARE(readReport(report).value("acted"), qint64(1)); // the file did change under the count
    if (timesKept) {
        QCOMPARE(QFileInfo(file).size(), size);
        QCOMPARE(QFileInfo(file).lastModified(), modified);
    }
    QCOMPARE(changed.err, QByteArray());
    if (action == QLatin1String("append")) {
        QVERIFY(QFileInfo(file).size() > size);
        QCOMPARE(changed.out, original.out);
        QCOMPARE(changed.status, 0);
    } else {
        QCOMPARE(changed.out, message(notReadable, executable));
        QCOMPARE(changed.status, 1);
    }
}

void TestFaults::serialInput_data()
{
    QTest::addColumn<QString>("input"); // how the file reaches the program as /dev/stdin
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QString>("option");

    for (const bool pinned : {false, true}) {
        for (const char *option : {"-c", "-w"}) {
            QTest::addRow("through a pipe, %s, on %s", option, pinned ? "one core" : "all cores")
                    << "cat $F |" << pinned << option;
        }
    }
    QTest::newRow("as standard input, -c, on all cores") << "< $F" << false << "-c";
}

// Standard input is read to its end, as a pipe has no size to hold it to; a file that is
// standard input is one that does not change. Neither raises the alarm of a changed file.
void TestFaults::serialInput()
{
    QFETCH(QString, input);
    QFETCH(bool, pinned);
    QFETCH(QString, option);
    if (pinned && (QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty() || cpus.isEmpty()))
        QSKIP("taskset is not installed");
    const QString file = path("words.txt");
    const Result direct = runLexitally({option, file});
    QCOMPARE(direct.status, 0);
    const QString pin = pinned ? QStringLiteral("taskset -c %1 ").arg(cpus.first()) : QString();
    const QString command = input.startsWith(QLatin1Char('<'))
            ? QStringLiteral("F='%1'; %2$LEXITALLY %3 /dev/stdin %4").arg(file, pin, option, input)
            : QStringLiteral("F='%1'; %2 %3$LEXITALLY %4 /dev/stdin").arg(file, input, pin, option);
    const Result result = runShell(command);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.out, direct.out);
    QCOMPARE(result.status, 0);
}

void TestFaults::listingAllocations_data()
{
    QTest::addColumn<QString>("command"); // writes $F
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("pinned");

    const QString numbers = QStringLiteral("seq 1 100000 > $F");
    // 1,800,000 distinct words of eight hexadecimal digits: 16 MiB, counted in ranges and listed
    // in many rounds of every thread.
    const QString hex =
            QStringLiteral("seq 1 1800000 | awk '{ printf \"%08x\\n\", ($1 * 2654435761) % 2147483648 }' > $F");
    // Made by initTestCase.
    const QString cjk = QStringLiteral("cp $D/cjk.txt $F");
    for (const char *option : {"-w", ""}) {
        const char *order = *option ? "alphabetical" : "ranked";
        QTest::addRow("the numbers to 100,000, %s, on one core", order) << numbers << option << true;
        QTest::addRow("16 MiB of hexadecimal words, %s, on all cores", order) << hex << option << false;
        QTest::addRow("100,000 CJK words, %s, on one core", order) << cjk << option << true;
        QTest::addRow("100,000 CJK words, %s, on all cores", order) << cjk << option << false;
    }
}

// Memory that runs out while a listing prints leaves no partial listing: everything the listing
// needs is taken before its first line. Each allocation after the first output, in turn, is
// made to fail; every run prints the whole listing (status 0) or the out-of-memory message
// alone (status 1).
void TestFaults::listingAllocations()
{
    QFETCH(QString, command);
    QFETCH(QString, option);
    QFETCH(bool, pinned);
    if (const char *why = missingShims())
        QSKIP(why);
    if (pinned && (QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty() || cpus.isEmpty()))
        QSKIP("taskset is not installed");
    const QString file = path("listing.txt"), report = path("failmalloc.report");
    const auto removeFiles = qScopeGuard([&] {
        QFile::remove(file);
        QFile::remove(report);
    });
    QCOMPARE(runShell(QStringLiteral("D='%1'; F='%2'; %3").arg(dir.path(), file, command)).status, 0);
    QStringList arguments{file};
    if (!option.isEmpty())
        arguments.prepend(option);
    const int cpu = pinned ? cpus.first() : -1;
    const Result whole = runOne({QString(), {}, arguments, cpu}, path("runs"));
    QCOMPARE(whole.err, QByteArray());
    QCOMPARE(whole.status, 0);

    // How many allocations a run makes from its first output on.
    const QStringList armed{QStringLiteral("FAILMALLOC_ARM=stdout")};
    const Result counted =
            runOne({failMallocShim, armed + QStringList{QStringLiteral("FAILMALLOC_REPORT=") + report}, arguments, cpu},
                   path("runs"));
    QCOMPARE(counted.out, whole.out);
    const QMap<QByteArray, qint64> counts = readReport(report);
    QCOMPARE(counts.value("armed"), qint64(1));
    const qint64 made = counts.value("allocations");
    qInfo("%lld allocations after the first output", made);

    const QList<qint64> chosen = allocationsToFail(made);
    QList<Invocation> runs;
    for (int i = 0; i < int(chosen.size()); ++i) {
        runs.append({failMallocShim, armed + QStringList{QStringLiteral("FAILMALLOC_NTH=%1").arg(chosen[i])}, arguments,
                     pinned ? cpus[i % int(cpus.size())] : -1});
    }
    // A run on all cores takes every core; the pinned ones share them out.
    const std::vector<Result> results = runAll(runs, pinned ? qMin(int(cpus.size()), 16) : 2, path("runs"));
    QStringList wrong;
    for (int i = 0; i < int(chosen.size()); ++i) {
        const Result &result = results[std::size_t(i)];
        const bool right = !result.crashed && result.err.isEmpty()
                && ((result.status == 0 && result.out == whole.out)
                    || (result.status == 1 && result.out == notEnoughMemory));
        if (!right)
            wrong << QStringLiteral("allocation %1 failed: %2").arg(chosen[i]).arg(describe(result, whole.out));
    }
    QVERIFY2(wrong.isEmpty(),
             qPrintable(QStringLiteral("%1 of %2 runs wrong, such as:\n").arg(wrong.size()).arg(chosen.size())
                        + QStringList(wrong.mid(0, 8)).join(QLatin1Char('\n'))));
}

void TestFaults::startAllocations_data()
{
    QTest::addColumn<QStringList>("arguments"); // $F: a small file
    QTest::addColumn<QByteArray>("report");

    QTest::newRow("ranked") << QStringList{QStringLiteral("$F")} << QByteArray("(2) b\n(1) a\n");
    QTest::newRow("summary") << QStringList{QStringLiteral("-c"), QStringLiteral("$F")} << QByteArray("3 (2)\n");
}

// Memory that runs out before the count, while the program sets itself up (its built-in
// documents, the application object, the command line parser, opening the file), gives the
// out-of-memory message and status 1 as it does later, never an abort or a crash. Each
// allocation of a run, from the program's own static constructors on, is made to fail in turn:
// among them the few of Qt's QCoreApplication constructor, which does not survive one of its own
// failing.
void TestFaults::startAllocations()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, report);
    if (const char *why = missingShims())
        QSKIP(why);
    const QString file = path("small.txt"), counts = path("failmalloc.report");
    const auto removeFiles = qScopeGuard([&] {
        QFile::remove(file);
        QFile::remove(counts);
    });
    QFile small(file);
    QVERIFY(small.open(QIODevice::WriteOnly));
    small.write("b a\nb\n");
    small.close();
    arguments.replaceInStrings(QStringLiteral("$F"), file);

    const QStringList armed{QStringLiteral("FAILMALLOC_ARM=program")};
    const Result counted =
            runOne({failMallocShim, armed + QStringList{QStringLiteral("FAILMALLOC_REPORT=") + counts}, arguments},
                   path("runs"));
    QCOMPARE(counted.out, report);
    QCOMPARE(counted.status, 0);
    const QMap<QByteArray, qint64> made = readReport(counts);
    QCOMPARE(made.value("armed"), qint64(1));
    qInfo("%lld allocations from the program's start", made.value("allocations"));

    const QList<qint64> chosen = allocationsToFail(made.value("allocations"));
    QList<Invocation> runs;
    for (const qint64 n : chosen)
        runs.append({failMallocShim, armed + QStringList{QStringLiteral("FAILMALLOC_NTH=%1").arg(n)}, arguments});
    const std::vector<Result> results = runAll(runs, qMax(1, qMin(int(cpus.size()), 16)), path("runs"));
    QStringList wrong;
    for (int i = 0; i < int(chosen.size()); ++i) {
        const Result &result = results[std::size_t(i)];
        const bool right = !result.crashed && result.err.isEmpty()
                && ((result.status == 0 && result.out == report)
                    || (result.status == 1 && result.out == notEnoughMemory));
        if (!right)
            wrong << QStringLiteral("allocation %1 failed: %2").arg(chosen[i]).arg(describe(result, report));
    }
    QVERIFY2(wrong.isEmpty(),
             qPrintable(QStringLiteral("%1 of %2 runs wrong, such as:\n").arg(wrong.size()).arg(chosen.size())
                        + QStringList(wrong.mid(0, 8)).join(QLatin1Char('\n'))));
}

// On a kernel with more possible processors than a cpu_set_t holds, the count still runs on the
// processors the process may use, here one: no thread is started, where falling back to every
// processor of the machine started one for each.
void TestFaults::manyPossibleProcessors()
{
    if (manyCpusShim.isEmpty())
        QSKIP("the preloaded helpers are built on Linux only, and not with the sanitizers");
    if (cpus.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty())
        QSKIP("strace and taskset are needed");
    SKIP_UNDER_EMULATION("the emulator starts threads of its own, which strace would count as the program's");
    if (run(QStringLiteral("strace"), {"-qq", "-o", "/dev/null", executable, "-v"}).status != 0)
        QSKIP("strace cannot trace here (ptrace is not permitted)");
    const QString log = path("clones.log");
    const auto removeLog = qScopeGuard([&] { QFile::remove(log); });
    const Result result =
            run(QStringLiteral("taskset"),
                {"-c", QString::number(cpus.first()), "strace", "-f", "-qq", "-o", log, "-e", "trace=clone,clone3",
                 "-E", "LD_PRELOAD=" + manyCpusShim, executable, "-c", path("words.txt")});
    QCOMPARE(result.out, QByteArray("2600000 (70000)\n"));
    QCOMPARE(result.status, 0);
    QFile clones(log);
    QVERIFY(clones.open(QIODevice::ReadOnly));
    QCOMPARE(clones.readAll(), QByteArray());
}

// The directory of this process's own control group in the hierarchy that holds the CPU
// controller, cgroup v2's or v1's; empty where there is none, or it is not mounted from its top.
static QString ownCpuGroup(bool version2)
{
    QFile groups(QStringLiteral("/proc/self/cgroup")), mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!groups.open(QIODevice::ReadOnly) || !mounts.open(QIODevice::ReadOnly))
        return QString();
    QByteArray group;
    for (const QByteArray &line : groups.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() >= 3
            && (version2 ? fields[0] == "0" && fields[1].isEmpty() : fields[1].split(',').contains("cpu")))
            group = line.mid(fields[0].size() + fields[1].size() + 2);
    }
    if (!group.startsWith('/'))
        return QString();
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        // "36 35 98:0 ROOT POINT OPTIONS [OPTIONAL FIELDS...] - TYPE SOURCE SUPER-OPTIONS"
        const QList<QByteArray> fields = line.split(' ');
        const int separator = int(fields.indexOf("-"));
        if (separator < 6 || separator + 3 >= int(fields.size()) || fields[3] != "/")
            continue;
        if (version2 ? fields[separator + 1] == "cgroup2"
                     : fields[separator + 1] == "cgroup" && fields[separator + 3].split(',').contains("cpu"))
            return QString::fromLocal8Bit(fields[4] + (group == "/" ? QByteArray() : group));
    }
    return QString();
}

void TestFaults::cpuQuota_data()
{
    QTest::addColumn<bool>("version2");
    QTest::newRow("cgroup v1") << false;
    QTest::newRow("cgroup v2") << true;
}

// A count in a control group whose CPU quota is one processor runs on one thread, however many
// processors its affinity holds: no thread is started. The group is the test's own, made below
// its own group where the system lets it, and the program alone is moved into it.
void TestFaults::cpuQuota()
{
    QFETCH(bool, version2);
    if (cpus.size() < 2)
        QSKIP("one processor only: a quota of one would change nothing");
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("strace is not installed");
    SKIP_UNDER_EMULATION("the emulator starts threads of its own, which strace would count as the program's");
    if (run(QStringLiteral("strace"), {"-qq", "-o", "/dev/null", executable, "-v"}).status != 0)
        QSKIP("strace cannot trace here (ptrace is not permitted)");
    const QString parent = ownCpuGroup(version2);
    if (parent.isEmpty())
        QSKIP("the hierarchy with the CPU controller is not mounted here from its top");
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
    };
    bool controllerEnabled = false;
    if (version2) {
        QFile controllers(parent + QStringLiteral("/cgroup.subtree_control"));
        if (controllers.open(QIODevice::ReadOnly) && !controllers.readAll().split(' ').contains("cpu")) {
            if (!write(controllers.fileName(), "+cpu"))
                QSKIP(qPrintable(
                        QStringLiteral("the CPU controller cannot be given to the groups below %1").arg(parent)));
            controllerEnabled = true;
        }
    }
    const QString group = parent + QStringLiteral("/lexitally-test-%1").arg(QCoreApplication::applicationPid());
    if (!QDir().mkdir(group))
        QSKIP(qPrintable(QStringLiteral("a group cannot be made in %1").arg(parent)));
    const auto removeGroup = qScopeGuard([&] {
        QDir().rmdir(group);
        if (controllerEnabled)
            write(parent + QStringLiteral("/cgroup.subtree_control"), "-cpu");
    });
    const bool quotaSet = version2 ? write(group + QStringLiteral("/cpu.max"), "100000 100000")
                                   : write(group + QStringLiteral("/cpu.cfs_period_us"), "100000")
                    && write(group + QStringLiteral("/cpu.cfs_quota_us"), "100000");
    if (!quotaSet)
        QSKIP(qPrintable(QStringLiteral("no CPU quota can be set in %1").arg(group)));

    const QString log = path("clones.log");
    const auto removeLog = qScopeGuard([&] { QFile::remove(log); });
    const QString count = QStringLiteral("strace -f -qq -o '%1' -e trace=clone,clone3 $LEXITALLY -c '%2'")
                                  .arg(log, path("words.txt"));
    // Without the quota the count starts threads, so that their absence below says something.
    const Result free = runShell(count);
    QCOMPARE(free.out, QByteArray("2600000 (70000)\n"));
    QFile clones(log);
    QVERIFY(clones.open(QIODevice::ReadOnly));
    QVERIFY(!clones.readAll().isEmpty());
    clones.close();
    const Result limited = runShell(QStringLiteral("echo $$ > '%1/cgroup.procs' && exec %2").arg(group, count));
    QCOMPARE(limited.err, QByteArray());
    QCOMPARE(limited.out, QByteArray("2600000 (70000)\n"));
    QCOMPARE(limited.status, 0);
    QVERIFY(clones.open(QIODevice::ReadOnly));
    QCOMPARE(clones.readAll(), QByteArray());
}

// The listing on every core takes a block for each thread it runs on, not for each processor
// that might have run one: 100,000 words beyond ASCII are listed in address space that one
// thread's listing needs, where threads cannot all be started.
void TestFaults::listingMemoryOnEveryCore()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers need more address space than this test allows");
#endif
    SKIP_UNDER_EMULATION("the limit bounds the emulator too, whose own allocations fail in the program's place");
    const Result whole = runShell(QStringLiteral("$LEXITALLY -w '%1'").arg(path("cjk.txt")));
    QCOMPARE(whole.status, 0);
    const Result limited = runShell(QStringLiteral("ulimit -v 100000; $LEXITALLY -w '%1'").arg(path("cjk.txt")));
    QCOMPARE(limited.err, QByteArray());
    QCOMPARE(limited.status, 0);
    QVERIFY(limited.out == whole.out);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
