/* Preloaded into the tests, not the program, where they run under QEMU's user-mode emulator:
 * QProcess starts a child with clone(CLONE_PIDFD) once the kernel has shown that it knows
 * process descriptors (by waitid(P_PIDFD) refusing one with EBADF), and QEMU 7 passes that
 * waitid to the kernel but refuses the clone with EINVAL, so that no child would start. Here the
 * waitid is refused as an older kernel refuses it, and Qt starts its children with a plain fork.
 * The helper takes itself out of LD_PRELOAD at once, so that the programs the tests start, built
 * for this machine or not, do not load it. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

__attribute__((constructor)) static void leavePreload(void)
{
    unsetenv("LD_PRELOAD");
}

long syscall(long number, ...)
{
    static long (*real)(long, ...);
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "syscall");
    va_list list;
    va_start(list, number);
    long arguments[6];
    for (int i = 0; i < 6; ++i)
        arguments[i] = va_arg(list, long);
    va_end(list);
    if (number == SYS_waitid && arguments[0] == P_PIDFD) {
        errno = EINVAL;
        return -1;
    }
    return real(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
}
