// The CPU quota of the control groups a process is in, read from copies of the files that Linux
// shows in /proc and /sys, as cgroup v1, cgroup v2 and both at once lay them out, in containers
// and out of them.

#include "platform/cpuquota.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Lines of /proc/self/mountinfo for the usual mounts of the control group file systems.
const QByteArray v1Cpu = "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime shared:12 - cgroup cgroup rw,cpu\n";
const QByteArray v1CpuAcct = "38 36 0:34 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n";
const QByteArray v1AcctOnly = "39 36 0:35 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n";
const QByteArray v2Unified = "35 24 0:29 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
const QByteArray v2Hybrid = "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const QByteArray otherMounts = "24 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                               "36 24 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n";

// The files of a group of cgroup v1's CPU controller in directory, with a quota of quota
// microseconds in each period of period.
QStringList v1Group(const QString &directory, const char *quota, const char *period = "100000")
{
    return {directory + QStringLiteral("/cpu.cfs_quota_us=") + QLatin1String(quota) + QLatin1Char('\n'),
            directory + QStringLiteral("/cpu.cfs_period_us=") + QLatin1String(period) + QLatin1Char('\n')};
}

QStringList v2Group(const QString &directory, const char *limit)
{
    return {directory + QStringLiteral("/cpu.max=") + QLatin1String(limit) + QLatin1Char('\n')};
}

} // namespace

class TestCpuQuota : public QObject {
    Q_OBJECT

private slots:
    void processors_data();
    void processors();
};

void TestCpuQuota::processors_data()
{
    QTest::addColumn<QByteArray>("cgroup"); // /proc/self/cgroup
    QTest::addColumn<QByteArray>("mountinfo"); // /proc/self/mountinfo
    QTest::addColumn<QStringList>("files"); // "PATH=CONTENTS" of the groups' files
    QTest::addColumn<int>("processors");

    const QByteArray v1Lines = "4:memory:/user\n3:cpuset:/\n2:cpuacct:/a\n1:cpu:/a\n0::/\n";
    const QByteArray v1Mounts = otherMounts + v1Cpu + v1AcctOnly + v2Hybrid;
    const QString cpu = QStringLiteral("/sys/fs/cgroup/cpu");

    QTest::newRow("v1: one processor") << v1Lines << v1Mounts << v1Group(cpu + "/a", "100000") << 1;
    QTest::newRow("v1: two and a half processors, rounded up")
            << v1Lines << v1Mounts << v1Group(cpu + "/a", "250000") << 3;
    QTest::newRow("v1: half a processor is one") << v1Lines << v1Mounts << v1Group(cpu + "/a", "5000", "10000") << 1;
    QTest::newRow("v1: no quota") << v1Lines << v1Mounts << v1Group(cpu + "/a", "-1") << 0;
    QTest::newRow("v1: the quota of the group above")
            << QByteArray("1:cpu:/a/b\n") << v1Mounts << v1Group(cpu + "/a/b", "-1") + v1Group(cpu + "/a", "400000")
            << 4;
    QTest::newRow("v1: the least of the groups on the way up")
            << QByteArray("1:cpu:/a/b\n") << v1Mounts
            << v1Group(cpu + "/a/b", "600000") + v1Group(cpu + "/a", "200000") + v1Group(cpu, "900000") << 2;
    QTest::newRow("v1: cpu mounted with cpuacct")
            << QByteArray("5:cpu,cpuacct:/a\n") << otherMounts + v1CpuAcct
            << v1Group(QStringLiteral("/sys/fs/cgroup/cpu,cpuacct/a"), "300000") << 3;
    QTest::newRow("v1: cpuacct alone has no quota")
            << QByteArray("2:cpuacct:/a\n") << otherMounts + v1AcctOnly
            << v1Group(QStringLiteral("/sys/fs/cgroup/cpuacct/a"), "100000") << 0;
    // A container without a namespace of its own sees the host's path of its group, whose
    // directory is mounted as the top of the hierarchy.
    QTest::newRow("v1: a container's group at the mount point")
            << QByteArray("1:cpu:/docker/0123abcd\n")
            << otherMounts + "40 36 0:33 /docker/0123abcd /sys/fs/cgroup/cpu ro,nosuid - cgroup cgroup rw,cpu\n"
            << v1Group(cpu, "200000") << 2;
    QTest::newRow("v1: a group beyond the mount's root is seen at the mount point")
            << QByteArray("1:cpu:/elsewhere\n")
            << otherMounts + "40 36 0:33 /docker/0123abcd /sys/fs/cgroup/cpu ro,nosuid - cgroup cgroup rw,cpu\n"
            << v1Group(cpu, "200000") + v1Group(cpu + "/elsewhere", "100000") << 2;
    QTest::newRow("v1: a mount point with a space")
            << QByteArray("1:cpu:/a\n") << otherMounts + "37 36 0:33 / /cg\\040cpu rw - cgroup cgroup rw,cpu\n"
            << v1Group(QStringLiteral("/cg cpu/a"), "100000") << 1;
    QTest::newRow("v1: the files cannot be read") << v1Lines << v1Mounts << QStringList() << 0;
    QTest::newRow("v1: no cpu hierarchy mounted") << v1Lines << otherMounts << v1Group(cpu + "/a", "100000") << 0;

    const QString unified = QStringLiteral("/sys/fs/cgroup");
    QTest::newRow("v2: two processors") << QByteArray("0::/user.slice/a\n") << otherMounts + v2Unified
                                        << v2Group(unified + "/user.slice/a", "200000 100000") << 2;
    QTest::newRow("v2: no quota") << QByteArray("0::/a\n") << otherMounts + v2Unified
                                  << v2Group(unified + "/a", "max 100000") << 0;
    const QStringList v2Levels = v2Group(unified + "/a/b", "max 100000") + v2Group(unified + "/a", "150000 100000")
            + v2Group(unified, "800000 100000");
    QTest::newRow("v2: the least of the groups on the way up")
            << QByteArray("0::/a/b\n") << otherMounts + v2Unified << v2Levels << 2;

    // Both at once: the CPU controller is in one hierarchy or the other.
    const QByteArray hybrid = "2:cpuacct:/a\n1:cpu:/a\n0::/b\n";
    QTest::newRow("v1 and v2: the quota of v1")
            << hybrid << v1Mounts
            << v1Group(cpu + "/a", "300000") + v2Group(QStringLiteral("/sys/fs/cgroup/unified/b"), "") << 3;
    QTest::newRow("v1 and v2: the quota of v2")
            << hybrid << v1Mounts
            << v1Group(cpu + "/a", "-1") + v2Group(QStringLiteral("/sys/fs/cgroup/unified/b"), "100000 100000") << 1;
    QTest::newRow("v1 and v2: the lesser quota")
            << hybrid << v1Mounts
            << v1Group(cpu + "/a", "300000") + v2Group(QStringLiteral("/sys/fs/cgroup/unified/b"), "200000 100000")
            << 2;
}

void TestCpuQuota::processors()
{
    QFETCH(QByteArray, cgroup);
    QFETCH(QByteArray, mountinfo);
    QFETCH(QStringList, files);
    QFETCH(int, processors);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    files << QStringLiteral("/proc/self/cgroup=") + QString::fromLatin1(cgroup)
          << QStringLiteral("/proc/self/mountinfo=") + QString::fromLatin1(mountinfo);
    for (const QString &entry : files) {
        const int equals = int(entry.indexOf(QLatin1Char('=')));
        QFile file(root.path() + entry.left(equals));
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(entry.mid(equals + 1).toUtf8());
    }
    QCOMPARE(CpuQuota::processors(root.path()), processors);
}

QTEST_GUILESS_MAIN(TestCpuQuota)
#include "tst_cpuquota.moc"
