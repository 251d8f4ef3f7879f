/* What the bench's C tools (tokenscan.c, minimal.c) share: the separators of tokens, the
   processors the process may run on, the command line's thread count, and cutting a file into
   one range a thread, each after a line feed, and running a function on every range at once. */

#ifndef BENCHTOOL_H
#define BENCHTOOL_H

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The bytes a file is read in, and no range is smaller than: below that a thread costs more than
   it scans. */
enum { BLOCK = 256 << 10 };

static int is_separator(unsigned char c)
{
    return c == ' ' || c == '\n';
}

static int allowed_cpus(void)
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

/* The thread count of the text of -t, or 0 if it is none. */
static int thread_option(const char *text)
{
    char *end;
    long n = strtol(text, &end, 10);
    return *end || n < 1 || n > 4096 ? 0 : (int)n;
}

/* Opens path for reading and leaves its size in size; prints why and returns -1 if it cannot. */
static int open_sized(const char *tool, const char *path, off_t *size)
{
    int fd = open(path, O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        fprintf(stderr, "%s: %s: %s\n", tool, path, strerror(errno));
        return -1;
    }
    *size = info.st_size;
    return fd;
}

/* As many threads as asked for a file of size bytes, but no more than one a block. */
static int threads_for(off_t size, int threads)
{
    if (size / BLOCK < threads)
        threads = size / BLOCK > 1 ? (int)(size / BLOCK) : 1;
    return threads;
}

/* The offset just past the first line feed at or after at, or size if there is none. */
static off_t after_line_feed(int fd, off_t at, off_t size)
{
    unsigned char buffer[4096];
    while (at < size) {
        ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got <= 0)
            return size;
        unsigned char *feed = memchr(buffer, '\n', (size_t)got);
        if (feed)
            return at + (feed - buffer) + 1;
        at += got;
    }
    return size;
}

/* Where range i of threads ranges of the file ends: after a line feed, the last at its end. */
static off_t range_end(int fd, off_t size, int threads, int i, off_t begin)
{
    off_t end = i == threads - 1 ? size : after_line_feed(fd, size / threads * (i + 1), size);
    return end < begin ? begin : end;
}

/* Runs work on each of count items of item_size bytes at once, the first on this thread; returns
   0, or -1 having said so if a thread could not be started. */
static int run_on_threads(const char *tool, void *(*work)(void *), void *items, size_t item_size, int count)
{
    pthread_t *ids = calloc((size_t)count, sizeof *ids);
    if (!ids) {
        fprintf(stderr, "%s: out of memory\n", tool);
        return -1;
    }
    int started = 1;
    for (; started < count; started++) {
        if (pthread_create(&ids[started], NULL, work, (char *)items + item_size * (size_t)started) != 0)
            break;
    }
    work(items);
    for (int i = 1; i < started; i++)
        pthread_join(ids[i], NULL);
    free(ids);
    if (started < count) {
        fprintf(stderr, "%s: cannot start a thread\n", tool);
        return -1;
    }
    return 0;
}

#endif
