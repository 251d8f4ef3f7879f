/* A preloaded test helper: the kernel as it is on a machine with 4,096 possible processors, which
 * refuses with EINVAL a CPU set smaller than its own, such as the 1,024 bits of a cpu_set_t. The
 * set the process may run on is the real one (taskset chooses it). */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>

enum { kernelSetBytes = 4096 / 8 };

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t *set)
{
    static int (*real)(pid_t, size_t, cpu_set_t *);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "sched_getaffinity");
    if (size < kernelSetBytes) {
        errno = EINVAL;
        return -1;
    }
    return real(pid, size, set);
}
