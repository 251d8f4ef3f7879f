/* memprobe: what this machine itself charges for running memory-bound work on many cores at once.

       memprobe [-t THREADS] [-b BYTES] [-r READS]

   THREADS threads (default: the CPUs the process may run on) read one buffer of BYTES bytes, a
   power of two (default 16 MiB, what a count of a large vocabulary looks up), at READS / THREADS random
   places each (default 2^28 reads in all), the reads independent of one another, as the lookups
   of a batch of words are; it prints the sum of the bytes read. The work and the memory it
   touches are the same whatever THREADS is, so the CPU time of a run on all cores over that of a
   run on one is the rise that sharing caches and memory, and the host's other guests, bring by
   themselves: the floor under lexitally's own ratio of the two. */

#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct job {
    const unsigned char *buffer;
    size_t bytes;
    uint64_t reads;
    uint64_t seed;
    uint64_t sum;
};

static void *probe(void *argument)
{
    struct job *job = argument;
    const unsigned char *buffer = job->buffer;
    /* A linear congruential generator: its next place does not wait for the last read. */
    uint64_t x = job->seed, sum = 0;
    for (uint64_t i = 0; i < job->reads; i++) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        sum += buffer[(x >> 20) & (job->bytes - 1)];
    }
    job->sum = sum;
    return NULL;
}

static uint64_t number(const char *text)
{
    char *end;
    unsigned long long value = strtoull(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value == 0) {
        fprintf(stderr, "memprobe: not a positive number: %s\n", text);
        exit(2);
    }
    return value;
}

int main(int argc, char **argv)
{
    cpu_set_t allowed;
    int threads = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    size_t bytes = (size_t)16 << 20;
    uint64_t reads = (uint64_t)1 << 28;
    int option;
    while ((option = getopt(argc, argv, "t:b:r:")) != -1) {
        if (option == 't')
            threads = (int)number(optarg);
        else if (option == 'b')
            bytes = (size_t)number(optarg);
        else if (option == 'r')
            reads = number(optarg);
        else
            return 2;
    }
    if (optind != argc || threads > 1024 || (bytes & (bytes - 1)) != 0) {
        fprintf(stderr, "usage: memprobe [-t THREADS] [-b BYTES, a power of two] [-r READS]\n");
        return 2;
    }
    unsigned char *buffer = malloc(bytes);
    if (!buffer) {
        fprintf(stderr, "memprobe: out of memory\n");
        return 1;
    }
    memset(buffer, 1, bytes);
    pthread_t ids[1024];
    struct job jobs[1024];
    for (int i = 0; i < threads; i++) {
        jobs[i] = (struct job){buffer, bytes, reads / (uint64_t)threads, (uint64_t)i + 1, 0};
        if (pthread_create(&ids[i], NULL, probe, &jobs[i]) != 0) {
            fprintf(stderr, "memprobe: cannot start a thread\n");
            return 1;
        }
    }
    uint64_t sum = 0;
    for (int i = 0; i < threads; i++) {
        pthread_join(ids[i], NULL);
        sum += jobs[i].sum;
    }
    free(buffer);
    printf("%llu bytes read (%d threads, %zu bytes)\n", (unsigned long long)sum, threads, bytes);
    return 0;
}
