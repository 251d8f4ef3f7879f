/* minimal: a minimal exact counter of words, the yardstick for lexitally's own counting.

       minimal [-t THREADS] [-i avx2|plain] FILE

   Counts the words of FILE and prints what `lexitally -c` prints: the number of words and, in
   parentheses, the number of distinct ones. It does only what an exact count must. Tokens are
   the runs of bytes between spaces and line feeds, found 64 bytes a step with AVX2 (plain C
   where the processor has none, or with -i plain). A token is trimmed of white space at both
   ends (tab, vertical tab, form feed, carriage return and the Unicode spaces, in UTF-8) and is
   a word if it is not empty and holds no comma and none of those ASCII characters; a carriage
   return inside a token is dropped, and a UTF-8 byte-order mark at the start of the file is
   skipped. These rules are applied at a token's edges: only a token that holds one of the ASCII
   characters, or whose first or last byte is beyond ASCII, is looked at byte by byte. The bytes
   are not decoded or validated: a word is its bytes, so a file that is not valid UTF-8 may count
   otherwise than lexitally, which replaces what is invalid.

   A word's first 16 bytes, zeros after its end, are its inline key, hashed with its length by
   one multiply; a longer word's bytes are kept in blocks, and its last 8 bytes join its hash.
   The words are counted in one table of 32-byte entries with linear probing, grown to twice its
   size when half full. Each of THREADS threads (default: the CPUs the process may run on, no
   more than one for every 256 KiB) counts a range of the file cut after a line feed into a table
   of its own; the tables are merged at the end. */

#define _GNU_SOURCE
#include "benchtool.h"

#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define X86 1
#endif

/* Bytes read at a time; room is kept after them for 64 more, which the scan and the keys read
   past the end of what was read. */
enum { SLACK = 64 };

struct entry {
    unsigned char key[16]; /* the word's first 16 bytes, zeros after its end */
    uint32_t length; /* 0 for an empty entry: no word is empty */
    uint32_t count;
    const unsigned char *bytes; /* the whole word, for one longer than its key */
};

/* A word waiting for its entry to be looked up, which has been fetched into the cache. */
struct waiting {
    unsigned char key[16];
    const unsigned char *bytes;
    uint32_t length;
    uint64_t hash;
};

/* How many words wait: enough that an entry fetched from memory has come when its word is
   counted. */
enum { WAITING = 32 };

struct table {
    struct entry *entries;
    size_t mask; /* entries - 1, a power of two less one */
    size_t used;
    int shift; /* 64 - log2(entries) */
    /* A word's home slot is the top bits of (hash - base) * spread: a table that holds the words
       of one share of the hash space spreads them over all its slots. */
    uint64_t base, spread;
    uint64_t words;
    unsigned char *block; /* where longer words are kept, and its room left */
    size_t room;
    int failed;
    struct waiting waiting[WAITING];
    unsigned waited; /* words that have waited so far; the next goes to waited % WAITING */
};

static int table_init(struct table *t, int bits)
{
    memset(t, 0, sizeof *t);
    t->entries = calloc((size_t)1 << bits, sizeof *t->entries);
    t->mask = ((size_t)1 << bits) - 1;
    t->shift = 64 - bits;
    t->spread = 1;
    return t->entries != NULL;
}

static inline size_t home_slot(const struct table *t, uint64_t hash)
{
    return (size_t)(((hash - t->base) * t->spread) >> t->shift);
}

static uint64_t load64(const unsigned char *p)
{
    uint64_t x;
    memcpy(&x, p, 8);
    return x;
}

static uint64_t word_hash(const unsigned char *key, const unsigned char *word, uint32_t length)
{
    uint64_t x = load64(key) ^ (load64(key + 8) << 23 | load64(key + 8) >> 41) ^ (uint64_t)length << 52;
    if (length > 16)
        x ^= load64(word + length - 8) << 7;
    return x * 0x9e3779b97f4a7c15u;
}

/* Keeps a copy of a longer word's bytes in the table's blocks; NULL if memory ran out. */
static const unsigned char *keep_bytes(struct table *t, const unsigned char *word, uint32_t length)
{
    enum { KEPT = 1 << 20 };
    if (length > KEPT / 4) {
        unsigned char *own = malloc(length);
        if (own)
            memcpy(own, word, length);
        return own;
    }
    if (t->room < length) {
        t->block = malloc(KEPT);
        t->room = t->block ? KEPT : 0;
        if (!t->block)
            return NULL;
    }
    unsigned char *kept = t->block;
    memcpy(kept, word, length);
    t->block += length;
    t->room -= length;
    return kept;
}

static void table_grow(struct table *t)
{
    struct table bigger = *t;
    int bits = 64 - t->shift + 1;
    bigger.entries = calloc((size_t)1 << bits, sizeof *bigger.entries);
    if (!bigger.entries) {
        t->failed = 1;
        return;
    }
    bigger.mask = ((size_t)1 << bits) - 1;
    bigger.shift = 64 - bits;
    for (size_t i = 0; i <= t->mask; i++) {
        const struct entry *e = &t->entries[i];
        if (!e->length)
            continue;
        size_t at = home_slot(&bigger, word_hash(e->key, e->bytes, e->length));
        while (bigger.entries[at].length)
            at = (at + 1) & bigger.mask;
        bigger.entries[at] = *e;
    }
    free(t->entries);
    *t = bigger;
}

/* Counts count occurrences of the word whose key and bytes are given. */
static void table_add(struct table *t, const unsigned char *key, const unsigned char *word, uint32_t length,
                      uint64_t hash, uint32_t count)
{
    size_t at = home_slot(t, hash);
    for (;;) {
        struct entry *e = &t->entries[at];
        if (e->length == length && memcmp(e->key, key, 16) == 0
            && (length <= 16 || memcmp(e->bytes + 16, word + 16, length - 16) == 0)) {
            e->count += count;
            t->words += count;
            return;
        }
        if (!e->length)
            break;
        at = (at + 1) & t->mask;
    }
    struct entry *e = &t->entries[at];
    memcpy(e->key, key, 16);
    e->bytes = NULL;
    if (length > 16 && !(e->bytes = keep_bytes(t, word, length))) {
        t->failed = 1;
        return;
    }
    e->length = length;
    e->count = count;
    t->words += count;
    if (++t->used * 2 > t->mask + 1)
        table_grow(t);
}

/* Counts the words that wait; the bytes they point to may change after this. */
static void count_waiting(struct table *t)
{
    unsigned n = t->waited < WAITING ? t->waited : WAITING;
    for (unsigned i = 0; i < n; i++) {
        const struct waiting *w = &t->waiting[(t->waited - n + i) % WAITING];
        table_add(t, w->key, w->bytes, w->length, w->hash, 1);
    }
    t->waited = 0;
}

/* Counts a word that is its bytes, once the words that came before it have waited; the bytes
   must stay until count_waiting, and p[length, length + 16) must be readable. */
static inline void count_word(struct table *t, const unsigned char *p, uint32_t length)
{
    struct waiting *w = &t->waiting[t->waited++ % WAITING];
    if (t->waited > WAITING)
        table_add(t, w->key, w->bytes, w->length, w->hash, 1);
#ifdef X86
    /* Sixteen bytes from 16 - length on: length of all ones, then zeros. */
    static const signed char ones[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    __m128i kept = _mm_loadu_si128((const __m128i *)(ones + 16 - (length < 16 ? length : 16)));
    _mm_storeu_si128((__m128i *)w->key, _mm_and_si128(_mm_loadu_si128((const __m128i *)p), kept));
#else
    memset(w->key, 0, 16);
    memcpy(w->key, p, length < 16 ? length : 16);
#endif
    w->bytes = p;
    w->length = length;
    w->hash = word_hash(w->key, p, length);
    __builtin_prefetch(&t->entries[home_slot(t, w->hash)]);
}

static int is_rejecting(unsigned char c)
{
    return c == ',' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

/* The length of the white space that ends the bytes p[0, n): an ASCII one or a Unicode space in
   UTF-8, or 0. */
static size_t space_before(const unsigned char *p, size_t n)
{
    if (!n)
        return 0;
    unsigned char c = p[n - 1];
    if (c == '\t' || c == '\v' || c == '\f' || c == '\r')
        return 1;
    if (n >= 2 && p[n - 2] == 0xc2 && (c == 0x85 || c == 0xa0))
        return 2;
    if (n < 3)
        return 0;
    unsigned a = p[n - 3], b = p[n - 2];
    if ((a == 0xe1 && b == 0x9a && c == 0x80) || (a == 0xe3 && b == 0x80 && c == 0x80)
        || (a == 0xe2 && b == 0x81 && c == 0x9f))
        return 3;
    if (a == 0xe2 && b == 0x80 && (c <= 0x8a || c == 0xa8 || c == 0xa9 || c == 0xaf))
        return 3;
    return 0;
}

/* The length of the white space that starts the bytes p[0, n), as space_before. */
static size_t space_after(const unsigned char *p, size_t n)
{
    if (!n)
        return 0;
    unsigned char c = p[0];
    if (c == '\t' || c == '\v' || c == '\f' || c == '\r')
        return 1;
    if (n >= 2 && c == 0xc2 && (p[1] == 0x85 || p[1] == 0xa0))
        return 2;
    if (n < 3)
        return 0;
    unsigned b = p[1], d = p[2];
    if ((c == 0xe1 && b == 0x9a && d == 0x80) || (c == 0xe3 && b == 0x80 && d == 0x80)
        || (c == 0xe2 && b == 0x81 && d == 0x9f))
        return 3;
    if (c == 0xe2 && b == 0x80 && (d <= 0x8a || d == 0xa8 || d == 0xa9 || d == 0xaf))
        return 3;
    return 0;
}

struct scratch {
    unsigned char *bytes;
    size_t size;
};

/* A token that holds a comma or ASCII white space, or that starts or ends beyond ASCII: its
   carriage returns dropped, trimmed, and counted if it is a word then. */
static void count_token_slowly(struct table *t, struct scratch *s, const unsigned char *p, size_t n)
{
    if (s->size < n) {
        free(s->bytes);
        s->size = 2 * n;
        s->bytes = malloc(s->size);
        if (!s->bytes) {
            s->size = 0;
            t->failed = 1;
            return;
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        if (p[i] != '\r')
            s->bytes[kept++] = p[i];
    }
    unsigned char *w = s->bytes;
    for (size_t cut; (cut = space_after(w, kept));) {
        w += cut;
        kept -= cut;
    }
    for (size_t cut; (cut = space_before(w, kept));)
        kept -= cut;
    if (!kept || kept > UINT32_MAX)
        return;
    for (size_t i = 0; i < kept; i++) {
        if (is_rejecting(w[i]))
            return;
    }
    /* Counted at once: the scratch bytes are the next such token's. */
    unsigned char key[16] = {0};
    memcpy(key, w, kept < 16 ? kept : 16);
    table_add(t, key, w, (uint32_t)kept, word_hash(key, w, (uint32_t)kept), 1);
}

/* A token whose bytes [p, p + n) hold none of the rejecting ASCII characters (special is 0) or
   may hold one; p[n, n + 16) is readable. */
static inline void count_token(struct table *t, struct scratch *s, const unsigned char *p, size_t n, int special)
{
    if (!special && p[0] < 0x80 && p[n - 1] < 0x80) {
        count_word(t, p, (uint32_t)n);
        return;
    }
    /* A comma is never trimmed: its token is no word (one token in twenty of prose). */
    if (special && memchr(p, ',', n))
        return;
    if (special || space_after(p, n) || space_before(p, n) || n > UINT32_MAX)
        count_token_slowly(t, s, p, n);
    else
        count_word(t, p, (uint32_t)n);
}

/* The scan's state between the blocks of a range: whether the byte before is a separator, and,
   if it is not, where the token it belongs to starts in the buffer and whether it holds a
   rejecting character so far. */
struct walk {
    int separator;
    size_t start;
    int special;
};

/* Counts the tokens of buffer that end in buffer[from, n), a separator ending each; the token
   still open at n stays in w. buffer[n, n + SLACK) is readable. */
typedef void (*scan_fn)(struct table *t, struct scratch *s, const unsigned char *buffer, size_t from, size_t n,
                        struct walk *w);

static void scan_plain(struct table *t, struct scratch *s, const unsigned char *buffer, size_t from, size_t n,
                       struct walk *w)
{
    for (size_t i = from; i < n; i++) {
        unsigned char c = buffer[i];
        if (is_separator(c)) {
            if (!w->separator)
                count_token(t, s, buffer + w->start, i - w->start, w->special);
            w->separator = 1;
            continue;
        }
        if (w->separator) {
            w->separator = 0;
            w->start = i;
            w->special = 0;
        }
        w->special |= is_rejecting(c);
    }
}

#ifdef X86
/* Of the 64 bytes at p, the separators and the rejecting ASCII characters, a bit each. */
__attribute__((target("avx2"))) static inline void masks_avx2(const unsigned char *p, uint64_t *separators,
                                                              uint64_t *rejecting)
{
    const __m256i space = _mm256_set1_epi8(' '), feed = _mm256_set1_epi8('\n'), comma = _mm256_set1_epi8(',');
    const __m256i tab = _mm256_set1_epi8('\t'), four = _mm256_set1_epi8(4);
    uint64_t s[2], r[2];
    for (int k = 0; k < 2; k++) {
        __m256i v = _mm256_loadu_si256((const __m256i *)(p + 32 * k));
        __m256i isFeed = _mm256_cmpeq_epi8(v, feed);
        /* \t to \r are 9 to 13, the line feed among them */
        __m256i off = _mm256_sub_epi8(v, tab);
        __m256i controls = _mm256_andnot_si256(isFeed, _mm256_cmpeq_epi8(_mm256_min_epu8(off, four), off));
        s[k] = (uint32_t)_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, space), isFeed));
        r[k] = (uint32_t)_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, comma), controls));
    }
    *separators = s[1] << 32 | s[0];
    *rejecting = r[1] << 32 | r[0];
}

__attribute__((target("avx2,bmi,bmi2"))) static void
scan_avx2(struct table *t, struct scratch *s, const unsigned char *buffer, size_t from, size_t n, struct walk *w)
{
    size_t i = from;
    uint64_t carry = (uint64_t)w->separator;
    for (; i + 64 <= n; i += 64) {
        uint64_t separators, rejecting;
        masks_avx2(buffer + i, &separators, &rejecting);
        const uint64_t before = separators << 1 | carry;
        uint64_t starts = ~separators & before;
        uint64_t ends = separators & ~before;
        /* Where the open token's bytes in this step begin. */
        unsigned at = 0;
        if (!carry) {
            if (!ends) {
                w->special |= rejecting != 0;
                carry = separators >> 63;
                continue;
            }
            unsigned end = (unsigned)__builtin_ctzll(ends);
            ends &= ends - 1;
            int special = w->special | (_bzhi_u64(rejecting, end) != 0);
            count_token(t, s, buffer + w->start, i + end - w->start, special);
        }
        while (starts) {
            at = (unsigned)__builtin_ctzll(starts);
            starts &= starts - 1;
            if (!ends) {
                w->start = i + at;
                w->special = (rejecting >> at) != 0;
                break;
            }
            unsigned end = (unsigned)__builtin_ctzll(ends);
            ends &= ends - 1;
            count_token(t, s, buffer + i + at, end - at, _bzhi_u64(rejecting >> at, end - at) != 0);
        }
        carry = separators >> 63;
    }
    w->separator = (int)carry;
    scan_plain(t, s, buffer, i, n, w);
}
#endif

struct range {
    int fd;
    off_t begin, end;
    scan_fn scan;
    struct table table;
    int failed; /* an errno */
};

static void *count_range(void *argument)
{
    struct range *r = argument;
    struct scratch s = {NULL, 0};
    size_t capacity = 2 * BLOCK;
    unsigned char *buffer = malloc(capacity + SLACK);
    if (!buffer || !table_init(&r->table, 16)) {
        r->failed = ENOMEM;
        return NULL;
    }
    struct walk w = {1, 0, 0};
    size_t held = 0; /* the bytes of the open token, kept at the start of the buffer */
    int first = r->begin == 0;
    for (off_t at = r->begin; at < r->end;) {
        if (capacity - held < BLOCK) {
            capacity = 2 * (held + BLOCK);
            unsigned char *bigger = realloc(buffer, capacity + SLACK);
            if (!bigger) {
                r->failed = ENOMEM;
                break;
            }
            buffer = bigger;
        }
        size_t want = (size_t)(r->end - at < BLOCK ? r->end - at : BLOCK);
        ssize_t got = pread(r->fd, buffer + held, want, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            r->failed = got < 0 ? errno : EIO;
            break;
        }
        at += got;
        size_t n = held + (size_t)got;
        size_t from = held;
        if (first) {
            first = 0;
            if (n >= 3 && memcmp(buffer, "\xef\xbb\xbf", 3) == 0)
                from = 3;
        }
        memset(buffer + n, 0, SLACK);
        r->scan(&r->table, &s, buffer, from, n, &w);
        count_waiting(&r->table);
        /* The open token moves to the start of the buffer for the next read. */
        held = w.separator ? 0 : n - w.start;
        memmove(buffer, buffer + n - held, held);
        w.start = 0;
    }
    if (!r->failed && held) {
        memset(buffer + held, 0, SLACK);
        count_token(&r->table, &s, buffer, held, w.special);
        count_waiting(&r->table);
    }
    if (r->table.failed)
        r->failed = ENOMEM;
    free(buffer);
    free(s.bytes);
    return NULL;
}

/* A share of the merge: the words whose hash lies in the share-th of shares parts of the hash
   space, taken from the tables of all ranges. */
struct merge {
    struct range *ranges;
    int shares;
    int share;
    struct table table;
    int failed;
};

static uint64_t share_start(int share, int shares)
{
    if (share == shares)
        return UINT64_MAX;
    return (uint64_t)((((unsigned __int128)share << 64) + (unsigned)shares - 1) / (unsigned)shares);
}

static void *merge_share(void *argument)
{
    struct merge *m = argument;
    /* Sized for its words at once: they come in the order of their hashes, which a table that
       grows on the way would pile up at its start. */
    size_t words = 0;
    for (int r = 0; r < m->shares; r++)
        words += m->ranges[r].table.used;
    int bits = 16;
    while (((size_t)1 << bits) < 2 * (words / (size_t)m->shares + words / 8 / (size_t)m->shares + 1024))
        bits++;
    if (!table_init(&m->table, bits)) {
        m->failed = 1;
        return NULL;
    }
    const uint64_t first = share_start(m->share, m->shares), end = share_start(m->share + 1, m->shares);
    m->table.base = first;
    m->table.spread = (uint64_t)m->shares;
    for (int r = 0; r < m->shares; r++) {
        const struct table *t = &m->ranges[r].table;
        /* A word lies at its home slot or after it, with no empty slot between: the share's words
           lie from the home of its first hash to the first empty slot after the home of its last. */
        size_t at = home_slot(t, first);
        const size_t last = home_slot(t, end);
        for (size_t seen = 0; seen <= t->mask; seen++, at = (at + 1) & t->mask) {
            const struct entry *e = &t->entries[at];
            if (!e->length) {
                if (at > last || (m->share == m->shares - 1 && at < home_slot(t, first)))
                    break;
                continue;
            }
            uint64_t hash = word_hash(e->key, e->bytes, e->length);
            if (hash >= first && (hash < end || (m->share == m->shares - 1)))
                table_add(&m->table, e->key, e->bytes, e->length, hash, e->count);
        }
    }
    m->failed = m->table.failed;
    return NULL;
}

static void usage(const char *program)
{
    fprintf(stderr, "usage: %s [-t THREADS] [-i avx2|plain] FILE\n", program);
    exit(2);
}

int main(int argc, char **argv)
{
    int threads = allowed_cpus();
    const char *isa = "";
    int option;
    while ((option = getopt(argc, argv, "t:i:")) != -1) {
        if (option == 'i') {
            isa = optarg;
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

    scan_fn scan = scan_plain;
    const char *name = "plain";
#ifdef X86
    __builtin_cpu_init();
    if (strcmp(isa, "plain") != 0 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")
        && __builtin_cpu_supports("bmi2")) {
        scan = scan_avx2;
        name = "avx2";
    }
#endif
    if (*isa && strcmp(isa, name) != 0) {
        fprintf(stderr, "minimal: no %s scan here\n", isa);
        return 2;
    }

    off_t size;
    int fd = open_sized("minimal", path, &size);
    if (fd < 0)
        return 1;
    threads = threads_for(size, threads);
    struct range *ranges = calloc((size_t)threads, sizeof *ranges);
    if (!ranges) {
        fputs("minimal: out of memory\n", stderr);
        return 1;
    }
    off_t begin = 0;
    for (int i = 0; i < threads; i++) {
        off_t end = range_end(fd, size, threads, i, begin);
        ranges[i].fd = fd;
        ranges[i].begin = begin;
        ranges[i].end = end;
        ranges[i].scan = scan;
        begin = end;
    }
    if (run_on_threads("minimal", count_range, ranges, sizeof *ranges, threads) != 0)
        return 1;
    int failed = ranges[0].failed;
    for (int i = 1; i < threads; i++) {
        if (ranges[i].failed)
            failed = ranges[i].failed;
    }
    uint64_t words = ranges[0].table.words, distinct = ranges[0].table.used;
    if (!failed && threads > 1) {
        /* The tables are merged on as many threads, each taking the words of a share of the hash
           space from all of them. */
        struct merge *merges = calloc((size_t)threads, sizeof *merges);
        if (!merges) {
            fputs("minimal: out of memory\n", stderr);
            return 1;
        }
        words = distinct = 0;
        for (int i = 0; i < threads; i++)
            merges[i] = (struct merge){ranges, threads, i, {0}, 0};
        if (run_on_threads("minimal", merge_share, merges, sizeof *merges, threads) != 0)
            return 1;
        for (int i = 0; i < threads; i++) {
            if (merges[i].failed)
                failed = ENOMEM;
            words += merges[i].table.words;
            distinct += merges[i].table.used;
        }
    }
    if (failed) {
        fprintf(stderr, "minimal: %s: %s\n", path, strerror(failed));
        return 1;
    }
    printf("%llu (%llu)\n", (unsigned long long)words, (unsigned long long)distinct);
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
