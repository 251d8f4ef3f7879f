/* A test helper, loaded with LD_PRELOAD: changes a file while the program reads it, at a read
 * the test chooses, so that "the file changed under the count" is tested without racing a
 * second process against the reader.
 *
 * It watches the calls of read(2), pread(2) and pread64(2), and their fortified forms, on one
 * file (any descriptor open on it: the same device and inode) and, just before the N-th of
 * them, changes the file once:
 *
 *   CHANGEFILE_PATH    the file to watch (required; without it the helper does nothing)
 *   CHANGEFILE_AT      N: act before the N-th watched call, counted from 1 (0 or unset: never
 *                      act, only count)
 *   CHANGEFILE_CALLS   which calls are counted: "read", "pread" (pread and pread64) or "all"
 *                      (the default)
 *   CHANGEFILE_ACTION  what to do:
 *                      truncate  cut the file to CHANGEFILE_SIZE bytes (ftruncate)
 *                      rewrite   write the bytes of the file CHANGEFILE_SOURCE over it from
 *                                CHANGEFILE_OFFSET (default 0), stopping at its end, so that its
 *                                size stays; its modification time is made to differ from the
 *                                one before, even on a file system with coarse time stamps
 *                      regrow    cut the file to CHANGEFILE_SIZE bytes, then write the bytes of
 *                                the file CHANGEFILE_SOURCE from there, stopping at the size it
 *                                had, so that its size is as before
 *                      append    add the bytes of the file CHANGEFILE_SOURCE at its end
 *   CHANGEFILE_TIMES   "keep": put the modification and access times of the file back as they were
 *                      before the change, as touch -d or rsync --inplace -t do (only its change
 *                      time, which no writer can set, tells that it changed)
 *   CHANGEFILE_REPORT  a file that receives, when the process ends, one line
 *                      "calls <number of watched calls> acted <0 or 1>", so that a test can tell
 *                      how often the program reads and that the change did happen
 *
 * The count is kept with atomics, as the program reads from several threads at once; the change
 * is made by the thread whose call is the N-th, before that call goes on. If the change fails,
 * the helper prints why on standard error and ends the process with status 99. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*read_function)(int, void *, size_t);
typedef ssize_t (*pread_function)(int, void *, size_t, off_t);
typedef ssize_t (*pread64_function)(int, void *, size_t, off64_t);

enum { count_read = 1, count_pread = 2 };

static struct {
    int enabled;
    dev_t device;
    ino_t inode;
    char path[4096];
    long at;
    int calls;
    enum { act_truncate, act_rewrite, act_regrow, act_append } action;
    int keep_times;
    long long size;
    long long offset;
    char source[4096];
    char report[4096];
} config;

static long watched_calls;
static int acted;

static read_function real_read;
static pread_function real_pread;
static pread64_function real_pread64;

static void fail(const char *what)
{
    char line[8192];
    const int n = snprintf(line, sizeof line, "changefile: %s: %s\n", what, strerror(errno));
    if (n > 0)
        (void)!write(2, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    _exit(99);
}

static void copy_setting(char *to, size_t room, const char *name)
{
    const char *value = getenv(name);
    if (value != NULL && strlen(value) < room)
        strcpy(to, value);
}

static long long number_setting(const char *name, long long fallback)
{
    const char *value = getenv(name);
    return value != NULL && *value != '\0' ? strtoll(value, NULL, 10) : fallback;
}

static void write_report(void)
{
    if (config.report[0] == '\0')
        return;
    const int fd = open(config.report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[64];
    const int n = snprintf(line, sizeof line, "calls %ld acted %d\n", __atomic_load_n(&watched_calls, __ATOMIC_SEQ_CST),
                           __atomic_load_n(&acted, __ATOMIC_SEQ_CST));
    if (n > 0)
        (void)!write(fd, line, (size_t)n);
    close(fd);
}

/* The C library's functions; looked up on first use too, as another library's constructor may
 * read before this one's has run. */
static void resolve(void)
{
    if (real_read == NULL)
        real_read = (read_function)dlsym(RTLD_NEXT, "read");
    if (real_pread == NULL)
        real_pread = (pread_function)dlsym(RTLD_NEXT, "pread");
    if (real_pread64 == NULL)
        real_pread64 = (pread64_function)dlsym(RTLD_NEXT, "pread64");
}

__attribute__((constructor)) static void setup(void)
{
    resolve();
    copy_setting(config.path, sizeof config.path, "CHANGEFILE_PATH");
    if (config.path[0] == '\0')
        return;
    struct stat status;
    if (stat(config.path, &status) != 0)
        fail(config.path);
    config.device = status.st_dev;
    config.inode = status.st_ino;
    config.at = (long)number_setting("CHANGEFILE_AT", 0);
    const char *calls = getenv("CHANGEFILE_CALLS");
    config.calls = calls == NULL || strcmp(calls, "all") == 0 ? count_read | count_pread
            : strcmp(calls, "read") == 0                      ? count_read
            : strcmp(calls, "pread") == 0                     ? count_pread
                                                              : 0;
    const char *action = getenv("CHANGEFILE_ACTION");
    if (action == NULL || strcmp(action, "truncate") == 0)
        config.action = act_truncate;
    else if (strcmp(action, "rewrite") == 0)
        config.action = act_rewrite;
    else if (strcmp(action, "regrow") == 0)
        config.action = act_regrow;
    else if (strcmp(action, "append") == 0)
        config.action = act_append;
    else {
        errno = EINVAL;
        fail("CHANGEFILE_ACTION");
    }
    const char *times = getenv("CHANGEFILE_TIMES");
    config.keep_times = times != NULL && strcmp(times, "keep") == 0;
    config.size = number_setting("CHANGEFILE_SIZE", 0);
    config.offset = number_setting("CHANGEFILE_OFFSET", 0);
    copy_setting(config.source, sizeof config.source, "CHANGEFILE_SOURCE");
    copy_setting(config.report, sizeof config.report, "CHANGEFILE_REPORT");
    config.enabled = 1;
}

__attribute__((destructor)) static void teardown(void)
{
    if (config.enabled)
        write_report();
}

/* Copies the bytes of the source file into target from offset on: all of them, or, if end is
 * not negative, no more than fit before end. */
static void copy_source(int target, long long offset, long long end)
{
    const int source = open(config.source, O_RDONLY | O_CLOEXEC);
    if (source < 0)
        fail(config.source);
    static char buffer[1 << 16];
    for (;;) {
        long long room = (long long)sizeof buffer;
        if (end >= 0 && end - offset < room)
            room = end - offset;
        if (room <= 0)
            break;
        const ssize_t n = real_read(source, buffer, (size_t)room);
        if (n < 0)
            fail(config.source);
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = pwrite(target, buffer + done, (size_t)(n - done), (off_t)(offset + done));
            if (written < 0)
                fail(config.path);
            done += written;
        }
        offset += n;
    }
    close(source);
}

static void change_file(void)
{
    const int fd = open(config.path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        fail(config.path);
    struct stat before;
    if (fstat(fd, &before) != 0)
        fail(config.path);
    switch (config.action) {
    case act_truncate:
        if (ftruncate(fd, (off_t)config.size) != 0)
            fail(config.path);
        break;
    case act_rewrite: {
        copy_source(fd, config.offset, (long long)before.st_size);
        if (config.keep_times)
            break;
        struct stat after;
        if (fstat(fd, &after) != 0)
            fail(config.path);
        if (after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
            if (futimens(fd, times) != 0)
                fail(config.path);
        }
        break;
    }
    case act_regrow:
        if (ftruncate(fd, (off_t)config.size) != 0)
            fail(config.path);
        copy_source(fd, config.size, (long long)before.st_size);
        break;
    case act_append:
        copy_source(fd, (long long)before.st_size, -1);
        break;
    }
    if (config.keep_times) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        if (futimens(fd, times) != 0)
            fail(config.path);
    }
    if (close(fd) != 0)
        fail(config.path);
    __atomic_store_n(&acted, 1, __ATOMIC_SEQ_CST);
}

/* Counts a call of the given kind on fd if fd is open on the watched file, and changes the file
 * if the call is the chosen one. */
static void watch(int fd, int kind)
{
    if (!config.enabled || (config.calls & kind) == 0)
        return;
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_dev != config.device || status.st_ino != config.inode)
        return;
    const long call = __atomic_add_fetch(&watched_calls, 1, __ATOMIC_SEQ_CST);
    if (call == config.at)
        change_file();
}

ssize_t read(int fd, void *data, size_t size)
{
    resolve();
    watch(fd, count_read);
    return real_read(fd, data, size);
}

ssize_t pread(int fd, void *data, size_t size, off_t offset)
{
    resolve();
    watch(fd, count_pread);
    return real_pread(fd, data, size, offset);
}

ssize_t pread64(int fd, void *data, size_t size, off64_t offset)
{
    resolve();
    watch(fd, count_pread);
    return real_pread64(fd, data, size, offset);
}

/* A fortified build calls these, which check the buffer's size and then make the call within the
 * C library, where a preloaded function does not see it. */
ssize_t __read_chk(int fd, void *data, size_t size, size_t room)
{
    if (size > room)
        abort();
    return read(fd, data, size);
}

ssize_t __pread_chk(int fd, void *data, size_t size, off_t offset, size_t room)
{
    if (size > room)
        abort();
    return pread(fd, data, size, offset);
}

ssize_t __pread64_chk(int fd, void *data, size_t size, off64_t offset, size_t room)
{
    if (size > room)
        abort();
    return pread64(fd, data, size, offset);
}
