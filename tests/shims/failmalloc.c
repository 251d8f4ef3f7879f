/* A test helper, loaded with LD_PRELOAD: makes one chosen allocation of the process fail, as
 * it would when memory runs out, so that a test can fail each allocation of a run in turn.
 *
 * Allocations are the calls of malloc, calloc, realloc (but for a realloc that frees),
 * posix_memalign, aligned_alloc, memalign, valloc and pvalloc, from the program, its libraries
 * and the C library itself; C++'s operator new comes here through malloc (aligned_alloc for
 * over-aligned types). They are counted from an arming point on:
 *
 *   FAILMALLOC_ARM     start   from the start of the process (the default)
 *                      program from the start of the program itself: after the constructors
 *                              of the shared libraries, before the program's own static
 *                              constructors (which the C library runs just before main)
 *                      main    from the moment main is called, after the static constructors
 *                      stdout  from the first output to standard output: a call of write(2) or
 *                              writev(2) on descriptor 1, or of fwrite, fputs, puts, fputc, putc,
 *                              putchar, printf, vprintf, fprintf or vfprintf on stdout (the C
 *                              library's own write(2) from a stdio buffer happens inside it,
 *                              where no preloaded library sees it, so the arming point is when
 *                              the program hands over its first bytes, which is no later). The
 *                              allocations that this first output call makes count.
 *   FAILMALLOC_NTH     N: the N-th allocation after the arming point fails (returns NULL with
 *                      errno ENOMEM, or ENOMEM from posix_memalign); 0 or unset: none fails,
 *                      the allocations are only counted
 *   FAILMALLOC_REPORT  a file that receives, when the process ends normally, one line
 *                      "armed <0 or 1> allocations <number counted> failed <0 or 1>"
 *
 * The count is kept with atomics, so the N-th allocation is the N-th of all threads together.
 * The real functions are found with dlsym(RTLD_NEXT); dlsym itself may allocate while they are
 * looked up, which is served from a small static arena that is never freed. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* Some of these are macros when optimising. */
#undef fwrite_unlocked
#undef fputs_unlocked
#undef fputc
#undef putc
#undef putchar

typedef void *(*malloc_function)(size_t);
typedef void *(*calloc_function)(size_t, size_t);
typedef void *(*realloc_function)(void *, size_t);
typedef void (*free_function)(void *);
typedef int (*posix_memalign_function)(void **, size_t, size_t);
typedef void *(*aligned_alloc_function)(size_t, size_t);
typedef void *(*valloc_function)(size_t);
typedef ssize_t (*write_function)(int, const void *, size_t);
typedef ssize_t (*writev_function)(int, const struct iovec *, int);
typedef size_t (*fwrite_function)(const void *, size_t, size_t, FILE *);
typedef int (*fputs_function)(const char *, FILE *);
typedef int (*puts_function)(const char *);
typedef int (*fputc_function)(int, FILE *);
typedef int (*putchar_function)(int);
typedef int (*vfprintf_function)(FILE *, const char *, va_list);
typedef int (*main_function)(int, char **, char **);
typedef int (*start_main_function)(main_function, int, char **, void (*)(void), void (*)(void), void (*)(void), void *);

static malloc_function real_malloc;
static calloc_function real_calloc;
static realloc_function real_realloc;
static free_function real_free;
static posix_memalign_function real_posix_memalign;
static aligned_alloc_function real_aligned_alloc;
static aligned_alloc_function real_memalign;
static valloc_function real_valloc;
static valloc_function real_pvalloc;
static write_function real_write;
static writev_function real_writev;
static fwrite_function real_fwrite;
static fwrite_function real_fwrite_unlocked;
static fputs_function real_fputs;
static fputs_function real_fputs_unlocked;
static puts_function real_puts;
static fputc_function real_fputc;
static fputc_function real_putc;
static putchar_function real_putchar;
static vfprintf_function real_vfprintf;
static start_main_function real_start_main;

enum { arm_start, arm_program, arm_main, arm_stdout };

static int arm_at = -1; /* -1 until the settings are read */
static long fail_at;
static char report[4096];

static int armed;
static long allocations; /* since the arming point */
static int failed;

/* What dlsym allocates while the real functions are looked up, all at once, before anything is
 * counted. */
static _Alignas(max_align_t) char arena[64 * 1024];
static size_t arena_used;
static int resolving;

static int in_arena(const void *p)
{
    return (const char *)p >= arena && (const char *)p < arena + sizeof arena;
}

static void *arena_allocate(size_t size)
{
    const size_t align = _Alignof(max_align_t);
    size = (size + align - 1) / align * align;
    const size_t at = __atomic_fetch_add(&arena_used, size, __ATOMIC_SEQ_CST);
    if (at + size > sizeof arena)
        return NULL;
    return arena + at; /* static, so already zero, as calloc wants */
}

static void *lookup(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

static void resolve(void)
{
    if (__atomic_load_n(&real_free, __ATOMIC_ACQUIRE) != NULL)
        return;
    __atomic_store_n(&resolving, 1, __ATOMIC_SEQ_CST);
    real_malloc = (malloc_function)lookup("malloc");
    real_calloc = (calloc_function)lookup("calloc");
    real_realloc = (realloc_function)lookup("realloc");
    real_posix_memalign = (posix_memalign_function)lookup("posix_memalign");
    real_aligned_alloc = (aligned_alloc_function)lookup("aligned_alloc");
    real_memalign = (aligned_alloc_function)lookup("memalign");
    real_valloc = (valloc_function)lookup("valloc");
    real_pvalloc = (valloc_function)lookup("pvalloc");
    real_write = (write_function)lookup("write");
    real_writev = (writev_function)lookup("writev");
    real_fwrite = (fwrite_function)lookup("fwrite");
    real_fwrite_unlocked = (fwrite_function)lookup("fwrite_unlocked");
    real_fputs = (fputs_function)lookup("fputs");
    real_fputs_unlocked = (fputs_function)lookup("fputs_unlocked");
    real_puts = (puts_function)lookup("puts");
    real_fputc = (fputc_function)lookup("fputc");
    real_putc = (fputc_function)lookup("putc");
    real_putchar = (putchar_function)lookup("putchar");
    real_vfprintf = (vfprintf_function)lookup("vfprintf");
    real_start_main = (start_main_function)lookup("__libc_start_main");
    __atomic_store_n(&real_free, (free_function)lookup("free"), __ATOMIC_RELEASE);
    __atomic_store_n(&resolving, 0, __ATOMIC_SEQ_CST);
}

/* Reads the settings once; getenv does not allocate. */
static void configure(void)
{
    if (__atomic_load_n(&arm_at, __ATOMIC_ACQUIRE) >= 0)
        return;
    const char *arm = getenv("FAILMALLOC_ARM");
    const char *nth = getenv("FAILMALLOC_NTH");
    const char *path = getenv("FAILMALLOC_REPORT");
    fail_at = nth != NULL ? strtol(nth, NULL, 10) : 0;
    if (path != NULL && strlen(path) < sizeof report)
        strcpy(report, path);
    const int at = arm != NULL && strcmp(arm, "program") == 0 ? arm_program
            : arm != NULL && strcmp(arm, "main") == 0         ? arm_main
            : arm != NULL && strcmp(arm, "stdout") == 0       ? arm_stdout
                                                              : arm_start;
    if (at == arm_start)
        __atomic_store_n(&armed, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&arm_at, at, __ATOMIC_RELEASE);
}

static void arm(int point)
{
    configure();
    if (arm_at == point)
        __atomic_store_n(&armed, 1, __ATOMIC_SEQ_CST);
}

/* Whether the allocation being made is the one to fail; counts it if armed. */
static int fails(void)
{
    configure();
    if (!__atomic_load_n(&armed, __ATOMIC_SEQ_CST))
        return 0;
    const long n = __atomic_add_fetch(&allocations, 1, __ATOMIC_SEQ_CST);
    if (n != fail_at)
        return 0;
    __atomic_store_n(&failed, 1, __ATOMIC_SEQ_CST);
    return 1;
}

__attribute__((constructor)) static void setup(void)
{
    resolve();
    configure();
}

__attribute__((destructor)) static void teardown(void)
{
    if (report[0] == '\0')
        return;
    const int fd = open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[96];
    const int n = snprintf(line, sizeof line, "armed %d allocations %ld failed %d\n",
                           __atomic_load_n(&armed, __ATOMIC_SEQ_CST), __atomic_load_n(&allocations, __ATOMIC_SEQ_CST),
                           __atomic_load_n(&failed, __ATOMIC_SEQ_CST));
    if (n > 0)
        (void)!real_write(fd, line, (size_t)n);
    close(fd);
}

void *malloc(size_t size)
{
    if (__atomic_load_n(&resolving, __ATOMIC_SEQ_CST))
        return arena_allocate(size);
    resolve();
    if (fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return real_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    if (__atomic_load_n(&resolving, __ATOMIC_SEQ_CST))
        return size != 0 && count > (size_t)-1 / size ? NULL : arena_allocate(count * size);
    resolve();
    if (fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return real_calloc(count, size);
}

void *realloc(void *p, size_t size)
{
    if (__atomic_load_n(&resolving, __ATOMIC_SEQ_CST))
        return p == NULL ? arena_allocate(size) : NULL;
    resolve();
    if (in_arena(p)) {
        /* Its size is not kept; no more than the rest of the arena can have been its. */
        const size_t rest = (size_t)(arena + sizeof arena - (char *)p);
        void *moved = malloc(size);
        if (moved != NULL)
            memcpy(moved, p, size < rest ? size : rest);
        return moved;
    }
    if (p != NULL && size == 0)
        return real_realloc(p, size); /* frees */
    if (fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return real_realloc(p, size);
}

void free(void *p)
{
    if (p == NULL || in_arena(p) || __atomic_load_n(&resolving, __ATOMIC_SEQ_CST))
        return;
    resolve();
    real_free(p);
}

int posix_memalign(void **result, size_t alignment, size_t size)
{
    resolve();
    if (fails())
        return ENOMEM;
    return real_posix_memalign(result, alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    resolve();
    if (fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return real_aligned_alloc(alignment, size);
}

void *memalign(size_t alignment, size_t size)
{
    resolve();
    if (fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return real_memalign(alignment, size);
}

void *valloc(size_t size)
{
    resolve();
    if (fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return real_valloc(size);
}

void *pvalloc(size_t size)
{
    resolve();
    if (fails()) {
        errno = ENOMEM;
        return NULL;
    }
    return real_pvalloc(size);
}

/* The arming points "program" and "main". */

static main_function real_main;

static int armed_main(int argc, char **argv, char **environment)
{
    arm(arm_main);
    return real_main(argc, argv, environment);
}

int __libc_start_main(main_function main, int argc, char **argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void *stack_end)
{
    resolve();
    real_main = main;
    arm(arm_program);
    return real_start_main(armed_main, argc, argv, init, fini, rtld_fini, stack_end);
}

/* The arming point "stdout". */

static int is_stdout(FILE *stream)
{
    return stream == stdout || (stream != NULL && fileno(stream) == 1);
}

ssize_t write(int fd, const void *data, size_t size)
{
    resolve();
    if (fd == 1 && size > 0)
        arm(arm_stdout);
    return real_write(fd, data, size);
}

ssize_t writev(int fd, const struct iovec *pieces, int count)
{
    resolve();
    if (fd == 1 && count > 0)
        arm(arm_stdout);
    return real_writev(fd, pieces, count);
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    resolve();
    if (size > 0 && count > 0 && is_stdout(stream))
        arm(arm_stdout);
    return real_fwrite(data, size, count, stream);
}

size_t fwrite_unlocked(const void *data, size_t size, size_t count, FILE *stream)
{
    resolve();
    if (size > 0 && count > 0 && is_stdout(stream))
        arm(arm_stdout);
    return real_fwrite_unlocked(data, size, count, stream);
}

int fputs(const char *text, FILE *stream)
{
    resolve();
    if (*text != '\0' && is_stdout(stream))
        arm(arm_stdout);
    return real_fputs(text, stream);
}

int fputs_unlocked(const char *text, FILE *stream)
{
    resolve();
    if (*text != '\0' && is_stdout(stream))
        arm(arm_stdout);
    return real_fputs_unlocked(text, stream);
}

int puts(const char *text)
{
    resolve();
    arm(arm_stdout);
    return real_puts(text);
}

int fputc(int c, FILE *stream)
{
    resolve();
    if (is_stdout(stream))
        arm(arm_stdout);
    return real_fputc(c, stream);
}

int putc(int c, FILE *stream)
{
    resolve();
    if (is_stdout(stream))
        arm(arm_stdout);
    return real_putc(c, stream);
}

int putchar(int c)
{
    resolve();
    arm(arm_stdout);
    return real_putchar(c);
}

int vfprintf(FILE *stream, const char *format, va_list arguments)
{
    resolve();
    if (is_stdout(stream))
        arm(arm_stdout);
    return real_vfprintf(stream, format, arguments);
}

int vprintf(const char *format, va_list arguments)
{
    return vfprintf(stdout, format, arguments);
}

int fprintf(FILE *stream, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int n = vfprintf(stream, format, arguments);
    va_end(arguments);
    return n;
}

int printf(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int n = vfprintf(stdout, format, arguments);
    va_end(arguments);
    return n;
}
