// The system interface on Linux and other POSIX systems.

#include "platform/system.h"

#include "platform/cpuquota.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__linux__)
// The CPU affinity of the calling thread, in a set sized for the kernel: it refuses a set smaller
// than its own (EINVAL), which the fixed cpu_set_t is on machines with more than 1024 possible
// processors. Empty if it cannot be told.
class Affinity {
public:
    Affinity()
    {
        for (std::size_t processors = 1024; processors <= (std::size_t(1) << 22); processors *= 2) {
            set.reset(CPU_ALLOC(processors));
            if (!set)
                return;
            size = CPU_ALLOC_SIZE(processors);
            if (sched_getaffinity(0, size, set.get()) == 0)
                return;
            const int error = errno; // before free() may change it
            set.reset();
            if (error != EINVAL)
                return;
        }
    }
    int count() const { return set ? CPU_COUNT_S(size, set.get()) : 0; }
    // How many processors of the set come before cpu, or -1 if cpu is not in it.
    int placeOf(int cpu) const
    {
        if (!set || cpu < 0 || !CPU_ISSET_S(std::size_t(cpu), size, set.get()))
            return -1;
        int before = 0;
        for (int other = 0; other < cpu; ++other)
            before += CPU_ISSET_S(std::size_t(other), size, set.get()) ? 1 : 0;
        return before;
    }
    // The processor with place processors of the set before it, or -1 if there is none.
    int atPlace(int place) const
    {
        for (std::size_t cpu = 0; set && cpu < 8 * size; ++cpu) {
            if (CPU_ISSET_S(cpu, size, set.get()) && place-- == 0)
                return int(cpu);
        }
        return -1;
    }
    // Makes the set the calling thread's affinity; true if the kernel took it.
    bool apply() const { return set && sched_setaffinity(0, size, set.get()) == 0; }
    // A set of the same size with one processor alone in it; empty if there is no memory for it.
    Affinity only(int cpu) const
    {
        Affinity one(size);
        if (one.set) {
            CPU_ZERO_S(size, one.set.get());
            CPU_SET_S(std::size_t(cpu), size, one.set.get());
        }
        return one;
    }

private:
    struct Free {
        void operator()(cpu_set_t *cpus) const { CPU_FREE(cpus); }
    };
    explicit Affinity(std::size_t bytes) : set(bytes > 0 ? CPU_ALLOC(8 * bytes) : nullptr), size(bytes) { }
    std::unique_ptr<cpu_set_t, Free> set;
    std::size_t size = 0;
};
#endif

// The processors of the process's CPU affinity; 0 if it cannot be told.
int affinityProcessors()
{
#if defined(__linux__)
    return Affinity().count();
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
#if defined(__linux__)
        const int quota = CpuQuota::processors();
#else
        const int quota = 0;
#endif
        if (quota > 0)
            count = qMin(count, quota);
        return count;
    }();
    return processors;
}

int System::processorToStartOn()
{
#if defined(__linux__)
    return sched_getcpu();
#else
    return -1;
#endif
}

void System::settleOnProcessor(int starter, int helper) noexcept
{
#if defined(__linux__)
    const Affinity all;
    const int processors = all.count();
    if (processors < 2 || helper < 0)
        return;
    // Counted from the starter's processor on, so that counts started together on processors of
    // their own put their threads apart too.
    const int cpu = all.atPlace(int((qMax(all.placeOf(starter), 0) + qint64(helper)) % processors));
    // Bound to the one processor, the thread is moved there before the call returns, and it
    // stays there once every processor is allowed again.
    if (cpu >= 0 && all.only(cpu).apply())
        all.apply();
#else
    Q_UNUSED(starter);
    Q_UNUSED(helper);
#endif
}

System::FileState System::fileState(const QFile &file)
{
    struct stat status;
    if (file.handle() < 0 || fstat(file.handle(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
#if defined(__APPLE__)
    return {qint64(status.st_size), nanoseconds(status.st_mtimespec), nanoseconds(status.st_ctimespec)};
#else
    return {qint64(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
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

void System::releaseMemory(void *address, std::size_t bytes)
{
    // The pages wholly within the memory.
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    auto *const start = static_cast<char *>(address);
    const std::size_t before = (page - reinterpret_cast<std::uintptr_t>(start) % page) % page;
    if (bytes > before && (bytes - before) >= page)
        madvise(start + before, (bytes - before) & ~(page - 1), MADV_DONTNEED);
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

bool System::standardOutputIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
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

bool System::writeText(std::FILE *stream, const char *data, std::size_t size)
{
    return std::fwrite(data, 1, size, stream) == size;
}

bool System::isBrokenPipe(int error)
{
    return error == EPIPE;
}

void System::reportFileSizeLimitAsError()
{
    std::signal(SIGXFSZ, SIG_IGN);
}
