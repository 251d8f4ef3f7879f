// The system interface on Linux and other POSIX systems.

#include "counting/base/system.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The processors of the process's CPU affinity, asked with a set sized for the kernel: it
// refuses a set smaller than its own (EINVAL), which the fixed cpu_set_t is on machines with
// more than 1024 possible processors. 0 if it cannot be told.
int affinityProcessors()
{
#if defined(__linux__)
    for (std::size_t processors = 1024; processors <= (std::size_t(1) << 22); processors *= 2) {
        cpu_set_t *set = CPU_ALLOC(processors);
        if (!set)
            return 0;
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        const int result = sched_getaffinity(0, size, set);
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (result == 0)
            return count;
        if (errno != EINVAL)
            return 0;
    }
#endif
    return 0;
}

// The processors that the CPU quota of the process's control group and of the groups above it
// allows (cgroup v2's cpu.max, which container CPU limits set): the quota over the period,
// rounded up. 0 where there is no quota.
int quotaProcessors()
{
#if defined(__linux__)
    QFile groups(QStringLiteral("/proc/self/cgroup"));
    if (!groups.open(QIODevice::ReadOnly))
        return 0;
    QByteArray group;
    for (const QByteArray &line : groups.readAll().split('\n')) {
        if (line.startsWith("0::"))
            group = line.mid(3);
    }
    if (!group.startsWith('/'))
        return 0;
    int allowed = 0;
    for (;;) {
        QFile limit(QStringLiteral("/sys/fs/cgroup") + QString::fromUtf8(group) + QStringLiteral("/cpu.max"));
        if (limit.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = limit.readAll().simplified().split(' ');
            bool quotaOk = false, periodOk = false;
            const qint64 quota = fields.value(0).toLongLong(&quotaOk);
            const qint64 period = fields.value(1).toLongLong(&periodOk);
            if (quotaOk && periodOk && quota > 0 && period > 0) {
                const int processors = int(qMin<qint64>((quota + period - 1) / period, 1 << 20));
                allowed = allowed == 0 ? processors : qMin(allowed, processors);
            }
        }
        if (group == "/")
            break;
        group.truncate(qMax(1, group.lastIndexOf('/')));
    }
    return allowed;
#else
    return 0;
#endif
}

qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

int System::availableProcessors()
{
    static const int processors = [] {
        // Where the affinity cannot be told, one thread is safe and every processor may not be.
        int count = qMax(1, affinityProcessors());
        const int quota = quotaProcessors();
        if (quota > 0)
            count = qMin(count, quota);
        return count;
    }();
    return processors;
}

System::FileState System::fileState(const QFile &file)
{
    struct stat status;
    if (file.handle() < 0 || fstat(file.handle(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
#if defined(__APPLE__)
    return {qint64(status.st_size), nanoseconds(status.st_mtimespec)};
#else
    return {qint64(status.st_size), nanoseconds(status.st_mtim)};
#endif
}

qint64 System::readAt(const QFile &file, char *data, qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(file.handle(), data + done, std::size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void System::adviseHugePages(void *address, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    madvise(address, bytes, MADV_HUGEPAGE);
#else
    Q_UNUSED(address);
    Q_UNUSED(bytes);
#endif
}

void System::tuneAllocator()
{
#if defined(__GLIBC__)
    // Blocks of half a megabyte and more are mapped from the system and given back when freed.
    // Without a fixed threshold, glibc raises it as large blocks are freed and keeps the hash
    // tables outgrown while merging in each thread's heap, a third more at the peak (the bench's
    // 1 GiB Zipf row).
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    // The counting threads allocate little once they run; two heaps serve them, rather than one
    // each, whose reserved address space would fail a run under a tight ulimit -v.
    mallopt(M_ARENA_MAX, 2);
#endif
}

QStringList System::commandLineArguments()
{
    return QCoreApplication::arguments();
}

System::OpenFailure System::openInputFile(const QString &name, const QByteArray &bytes, QFile &file)
{
    Q_UNUSED(name);
    struct stat status;
    if (stat(bytes.constData(), &status) != 0) {
        // Permission to look the name up was refused (a directory on the way may not be entered),
        // or the name is longer than the system looks up: whether the file is there cannot be
        // told, and it cannot be read by that name.
        return errno == EACCES || errno == ENAMETOOLONG ? OpenFailure::NotReadable : OpenFailure::NotFound;
    }
    // A directory opens, but cannot be read as a file.
    const int fd = S_ISDIR(status.st_mode) ? -1 : open(bytes.constData(), O_RDONLY | O_CLOEXEC);
    if (fd == -1 || !file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd != -1)
            close(fd);
        return OpenFailure::NotReadable;
    }
    return OpenFailure::None;
}

void System::holdClosedOutputs()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = open("/dev/null", O_RDONLY);
            if (held != fd && held != -1)
                close(held);
        }
    }
}

void System::reportFileSizeLimitAsError()
{
    std::signal(SIGXFSZ, SIG_IGN);
}
