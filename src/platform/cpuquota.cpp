#include "platform/cpuquota.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace {

// The contents of the file at path; empty if it cannot be read.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A path as /proc/self/mountinfo writes it, with its octal escapes (\040 for a space, \134 for a
// backslash) decoded.
QByteArray unescaped(const QByteArray &field)
{
    QByteArray path;
    for (int i = 0; i < int(field.size()); ++i) {
        const auto isOctal = [&](int at) { return at < int(field.size()) && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            path.append(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            path.append(field[i]);
        }
    }
    return path;
}

// The processors that a quota of run time in each period allows: rounded up, so that a quota of
// half a processor still runs one thread. 0 for no quota.
int processorsOf(const QByteArray &quotaText, const QByteArray &periodText)
{
    bool quotaOk = false, periodOk = false;
    const qint64 quota = quotaText.toLongLong(&quotaOk);
    const qint64 period = periodText.toLongLong(&periodOk);
    if (!quotaOk || !periodOk || quota <= 0 || period <= 0)
        return 0; // cgroup v2 writes "max" for none, cgroup v1 -1
    return int(qMin<qint64>((quota + period - 1) / period, 1 << 20));
}

// The processors that the quota of the group in directory allows; 0 for none.
int groupProcessors(const QString &directory, bool version2)
{
    if (version2) {
        const QList<QByteArray> fields = contents(directory + QStringLiteral("/cpu.max")).simplified().split(' ');
        return processorsOf(fields.value(0), fields.value(1));
    }
    return processorsOf(contents(directory + QStringLiteral("/cpu.cfs_quota_us")).trimmed(),
                        contents(directory + QStringLiteral("/cpu.cfs_period_us")).trimmed());
}

// Where the hierarchy that holds the CPU controller is mounted: cgroup v2's, or that of a cgroup
// v1 file system mounted with the controller "cpu" (alone or, as is usual, with "cpuacct").
struct Mount {
    QByteArray root; // the group of the hierarchy that appears at the mount point
    QByteArray point;
};

// The mount of that hierarchy in mountinfo (the lines of /proc/self/mountinfo) through which
// group is seen: one whose root holds it, if there is one, the first otherwise. Empty if there is
// none.
Mount mountOf(const QByteArray &mountinfo, bool version2, const QByteArray &group)
{
    Mount found;
    for (const QByteArray &line : mountinfo.split('\n')) {
        // "36 35 98:0 ROOT POINT OPTIONS [OPTIONAL FIELDS...] - TYPE SOURCE SUPER-OPTIONS"
        const QList<QByteArray> fields = line.split(' ');
        const int separator = int(fields.indexOf("-"));
        if (separator < 6 || separator + 3 >= int(fields.size()))
            continue;
        const QByteArray &type = fields[separator + 1];
        if (version2 ? type != "cgroup2" : (type != "cgroup" || !fields[separator + 3].split(',').contains("cpu")))
            continue;
        Mount mount{unescaped(fields[3]), unescaped(fields[4])};
        const bool holdsGroup = mount.root == "/" || group == mount.root || group.startsWith(mount.root + '/');
        if (holdsGroup)
            return mount;
        if (found.point.isEmpty())
            found = mount;
    }
    return found;
}

// The processors that the quotas of group, in the hierarchy mounted as mount, and of the groups
// above it up to the top of the mount allow, the least of them; 0 for none. A group's quota bounds
// the groups below it.
int hierarchyProcessors(const QString &root, const Mount &mount, const QByteArray &group, bool version2)
{
    // The group as a path below the mount point; a group beyond the mount's root (the process was
    // moved out of a container's group, say) is seen at the mount point alone.
    QByteArray below = "/";
    if (mount.root == "/")
        below = group;
    else if (group.startsWith(mount.root + '/'))
        below = group.mid(mount.root.size());
    int allowed = 0;
    for (;;) {
        const QString directory =
                root + QFile::decodeName(mount.point) + (below == "/" ? QString() : QFile::decodeName(below));
        const int processors = groupProcessors(directory, version2);
        if (processors > 0)
            allowed = allowed == 0 ? processors : qMin(allowed, processors);
        if (below == "/")
            return allowed;
        below.truncate(qMax(1, int(below.lastIndexOf('/'))));
    }
}

} // namespace

int CpuQuota::processors(const QString &root)
{
    const QByteArray mountinfo = contents(root + QStringLiteral("/proc/self/mountinfo"));
    int allowed = 0;
    // "ID:CONTROLLERS:GROUP", one line for each hierarchy; cgroup v2's has ID 0 and no controllers.
    for (const QByteArray &line : contents(root + QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const int first = int(line.indexOf(':'));
        const int second = first < 0 ? -1 : int(line.indexOf(':', first + 1));
        if (second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const bool version2 = line.startsWith("0::");
        if (!version2 && !controllers.split(',').contains("cpu"))
            continue;
        const QByteArray group = line.mid(second + 1);
        const Mount mount = mountOf(mountinfo, version2, group);
        if (!group.startsWith('/') || mount.point.isEmpty())
            continue;
        const int processors = hierarchyProcessors(root, mount, group, version2);
        if (processors > 0)
            allowed = allowed == 0 ? processors : qMin(allowed, processors);
    }
    return allowed;
}
