/* tokenscan: the floor that lexitally's times are measured against.

       tokenscan [-t THREADS] [-i avx2|sse2|plain] [-k] FILE

   Reads FILE and prints how many tokens it holds, a token being a run of bytes other than space
   and line feed. It hashes nothing and keeps nothing: what it costs is what reading the file and
   looking at every byte once costs on this machine, with the same split into ranges cut at line
   feeds, one a thread, that lexitally uses. THREADS defaults to the CPUs the process may run on.

   The scan is AVX2 where the processor has it and SSE2 otherwise (chosen at run time, so the
   program is built with plain -O2 and runs anywhere), and plain C off x86; -i picks one, so that
   the scans can be checked against each other.

   -k walks the tokens one by one instead, as any counter of words must: each token's first 16
   bytes are taken as a key, zeros after its end, and hashed as lexitally hashes a short word
   (multiply-shift over 32-bit pieces and the length, then MurmurHash3's finish); the hashes are
   summed, and nothing is kept. A token that runs over a step of 64 bytes (from the start of a
   read) is keyed by its part in the step where it starts. AVX2 where the processor has it, plain
   C elsewhere; the two give the same sum. */

#define _GNU_SOURCE
#include "benchtool.h"

#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define X86 1
#endif

/* 256 KiB: a block that is read and then scanned stays in the core's L2 cache between the copy
   and the scan; larger blocks were no faster. A multiple of 64, so only a file's last block has a
   tail shorter than one step of the scan. */

/* Counts the tokens that start in p[0, n). *separator says whether the byte before p was a
   separator, and is left saying the same of p[n - 1]. */
typedef uint64_t (*scan_fn)(const unsigned char *p, size_t n, int *separator);

static uint64_t scan_plain(const unsigned char *p, size_t n, int *separator)
{
    uint64_t tokens = 0;
    int before = *separator;
    for (size_t i = 0; i < n; i++) {
        int here = is_separator(p[i]);
        tokens += before && !here;
        before = here;
    }
    *separator = before;
    return tokens;
}

#ifdef X86
/* Both scans take 64 bytes a step as a mask of separators; a token starts at every bit that is
   clear where the bit below it (the byte before) is set, the carry bringing in the last byte of
   the step before. */
/* The separators among the 64 bytes at p, a bit each. */
__attribute__((target("avx2")))
static inline uint64_t separators_avx2(const unsigned char *p)
{
    const __m256i space = _mm256_set1_epi8(' ');
    const __m256i feed = _mm256_set1_epi8('\n');
    __m256i a = _mm256_loadu_si256((const __m256i *)p);
    __m256i b = _mm256_loadu_si256((const __m256i *)(p + 32));
    uint32_t low = (uint32_t)_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(a, space), _mm256_cmpeq_epi8(a, feed)));
    uint32_t high =
        (uint32_t)_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(b, space), _mm256_cmpeq_epi8(b, feed)));
    return (uint64_t)high << 32 | low;
}

__attribute__((target("avx2,popcnt")))
static uint64_t scan_avx2(const unsigned char *p, size_t n, int *separator)
{
    uint64_t tokens = 0;
    uint64_t carry = (uint64_t)*separator;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        uint64_t mask = separators_avx2(p + i);
        tokens += (uint64_t)__builtin_popcountll(~mask & (mask << 1 | carry));
        carry = mask >> 63;
    }
    *separator = (int)carry;
    return tokens + scan_plain(p + i, n - i, separator);
}

__attribute__((target("sse2")))
static uint64_t scan_sse2(const unsigned char *p, size_t n, int *separator)
{
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i feed = _mm_set1_epi8('\n');
    uint64_t tokens = 0;
    uint64_t carry = (uint64_t)*separator;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        uint64_t mask = 0;
        for (int k = 0; k < 4; k++) {
            __m128i v = _mm_loadu_si128((const __m128i *)(p + i + 16 * k));
            uint64_t bits = (uint16_t)_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, feed)));
            mask |= bits << (16 * k);
        }
        tokens += (uint64_t)__builtin_popcountll(~mask & (mask << 1 | carry));
        carry = mask >> 63;
    }
    *separator = (int)carry;
    return tokens + scan_plain(p + i, n - i, separator);
}
#endif

/* The walk of -k: the tokens that start in p[0, n), each keyed and hashed, the hashes added to
   *sum; p[n, n + 64) must be readable. */
typedef uint64_t (*walk_fn)(const unsigned char *p, size_t n, int *separator, uint64_t *sum);

static const uint64_t multipliers[6] = {0x9e3779b97f4a7c15u, 0xbf58476d1ce4e5b9u, 0x94d049bb133111ebu,
                                         0xd6e8feb86659fd93u, 0xa0761d6478bd642fu, 0xe7037ed1a0b428dbu};

static uint64_t key_hash(uint64_t first, uint64_t second, unsigned length)
{
    const uint64_t *a = multipliers;
    uint64_t h = a[5] + a[0] * (first & 0xffffffffu) + a[1] * (first >> 32) + a[2] * (second & 0xffffffffu)
                 + a[3] * (second >> 32) + a[4] * length;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdu;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53u;
    h ^= h >> 33;
    return h;
}

static uint64_t walk_plain(const unsigned char *p, size_t n, int *separator, uint64_t *sum)
{
    uint64_t tokens = 0;
    int before = *separator;
    for (size_t i = 0; i < n; i++) {
        if (is_separator(p[i]) || !before) {
            before = is_separator(p[i]);
            continue;
        }
        unsigned length = 0;
        while (length < 16 && i % 64 + length < 64 && i + length < n && !is_separator(p[i + length]))
            length++;
        unsigned char key[16] = {0};
        memcpy(key, p + i, length);
        uint64_t first, second;
        memcpy(&first, key, 8);
        memcpy(&second, key + 8, 8);
        *sum += key_hash(first, second, length);
        tokens++;
        before = 0;
    }
    *separator = before;
    return tokens;
}

#ifdef X86
__attribute__((target("avx2,popcnt,bmi")))
static uint64_t walk_avx2(const unsigned char *p, size_t n, int *separator, uint64_t *sum)
{
    /* Sixteen bytes from 16 - length on: length of all ones, then zeros. */
    static const signed char ones[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    uint64_t tokens = 0;
    uint64_t carry = (uint64_t)*separator;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        uint64_t mask = separators_avx2(p + i);
        for (uint64_t starts = ~mask & (mask << 1 | carry); starts; starts &= starts - 1) {
            unsigned start = (unsigned)__builtin_ctzll(starts);
            uint64_t after = mask >> start; /* bit 0, the token's first byte, is clear */
            unsigned length = after ? (unsigned)__builtin_ctzll(after) : 64 - start;
            length = length < 16 ? length : 16;
            __m128i kept = _mm_loadu_si128((const __m128i *)(ones + 16 - length));
            __m128i v = _mm_and_si128(_mm_loadu_si128((const __m128i *)(p + i + start)), kept);
            *sum += key_hash((uint64_t)_mm_cvtsi128_si64(v), (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)),
                             length);
            tokens++;
        }
        carry = mask >> 63;
    }
    *separator = (int)carry;
    return tokens + walk_plain(p + i, n - i, separator, sum);
}
#endif

/* The scan named by want ("" for the best this processor has); NULL if it has not that one. */
static scan_fn chosen_scan(const char *want, const char **name)
{
    scan_fn scan = scan_plain;
    *name = "plain";
#ifdef X86
    __builtin_cpu_init();
    int avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    if (strcmp(want, "avx2") == 0 || (!*want && avx2)) {
        scan = avx2 ? scan_avx2 : NULL;
        *name = "avx2";
    } else if (strcmp(want, "sse2") == 0 || !*want) {
        scan = scan_sse2;
        *name = "sse2";
    }
#endif
    if (*want && strcmp(want, *name) != 0)
        return NULL;
    return scan;
}

struct range {
    int fd;
    off_t begin, end;
    scan_fn scan;
    walk_fn walk; /* instead of scan, for -k */
    uint64_t tokens;
    uint64_t sum; /* of the walk's hashes */
    int failed;
};

static void *count_range(void *argument)
{
    struct range *r = argument;
    unsigned char *buffer = aligned_alloc(64, BLOCK + 64); /* the walk reads past the bytes read */
    if (!buffer) {
        r->failed = ENOMEM;
        return NULL;
    }
    /* Every range but the first starts after a line feed, and the file after nothing. */
    int separator = 1;
    for (off_t at = r->begin; at < r->end;) {
        size_t want = (size_t)(r->end - at < BLOCK ? r->end - at : BLOCK);
        ssize_t got = pread(r->fd, buffer, want, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            r->failed = got < 0 ? errno : EIO;
            break;
        }
        r->tokens += r->walk ? r->walk(buffer, (size_t)got, &separator, &r->sum)
                             : r->scan(buffer, (size_t)got, &separator);
        at += got;
    }
    free(buffer);
    return NULL;
}

static void usage(const char *program)
{
    fprintf(stderr, "usage: %s [-t THREADS] [-i avx2|sse2|plain] [-k] FILE\n", program);
    exit(2);
}

int main(int argc, char **argv)
{
    int threads = allowed_cpus();
    const char *isa = "";
    int keyed = 0;
    int option;
    while ((option = getopt(argc, argv, "t:i:k")) != -1) {
        if (option == 'i') {
            isa = optarg;
            continue;
        }
        if (option == 'k') {
            keyed = 1;
            continue;
        }
        if (option != 't')
            usage(argv[0]);
        threads = thread_option(optarg);
        if (!threads)
            usage(argv[0]);
    }
    if (optind != argc - 1)
        usage(argv[0]);
    const char *path = argv[optind];

    off_t size;
    int fd = open_sized("tokenscan", path, &size);
    if (fd < 0)
        return 1;
    threads = threads_for(size, threads);

    const char *name;
    scan_fn scan = chosen_scan(isa, &name);
    if (!scan) {
        fprintf(stderr, "tokenscan: no %s scan here\n", isa);
        return 2;
    }
    walk_fn walk = NULL;
    if (keyed) {
        walk = walk_plain;
#ifdef X86
        if (strcmp(name, "avx2") == 0)
            walk = walk_avx2;
#endif
        if (walk == walk_plain)
            name = "plain";
    }
    struct range *ranges = calloc((size_t)threads, sizeof *ranges);
    if (!ranges) {
        fputs("tokenscan: out of memory\n", stderr);
        return 1;
    }
    off_t begin = 0;
    for (int i = 0; i < threads; i++) {
        off_t end = range_end(fd, size, threads, i, begin);
        ranges[i] = (struct range){fd, begin, end, scan, walk, 0, 0, 0};
        begin = end;
    }
    if (run_on_threads("tokenscan", count_range, ranges, sizeof *ranges, threads) != 0)
        return 1;
    uint64_t tokens = ranges[0].tokens;
    uint64_t sum = ranges[0].sum;
    int failed = ranges[0].failed;
    for (int i = 1; i < threads; i++) {
        tokens += ranges[i].tokens;
        sum += ranges[i].sum;
        if (ranges[i].failed)
            failed = ranges[i].failed;
    }
    if (failed) {
        fprintf(stderr, "tokenscan: %s: %s\n", path, strerror(failed));
        return 1;
    }
    printf("%llu tokens (%s, %d thread%s", (unsigned long long)tokens, name, threads, threads == 1 ? "" : "s");
    if (keyed)
        printf(", each keyed and hashed: %016llx", (unsigned long long)sum);
    printf(")\n");
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
