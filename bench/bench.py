#!/usr/bin/env python3
"""Times lexitally against the tools people use instead, side by side on one generated corpus.

    bench/bench.py [--corpus zipf|distinct|text|dump] [--size SIZE] [--runs 5] [--lexitally build/lexitally]
                   [--compare OTHER/lexitally] [--only-lexitally]
    bench/bench.py --corpus prefix [--runs 5] [--lexitally build/lexitally] [--compare OTHER/lexitally]
    bench/bench.py --growth [--runs 5] [--lexitally build/lexitally]
    bench/bench.py --flood [--runs 5] [--lexitally build/lexitally]
    bench/bench.py --clustering [--lexitally build/lexitally]
    bench/bench.py --crafted [--runs 5] [--lexitally build/lexitally] [--compare OTHER/lexitally]
    bench/bench.py ... --json FILE
    bench/bench.py --compare-json OLD NEW

Corpora, generated into build-bench/ (--corpus-dir) and reused when present; the same options
always give the same bytes (the text corpus's while the archive's packages stay the same):
  zipf      (the default, 64M by default) Zipf-distributed words from a fixed vocabulary, some
            with punctuation, commas and letters beyond ASCII, in lines of twelve words; about
            150,000 distinct words. Larger sizes repeat the same 16 MiB of generated text, so the
            vocabulary stays the same.
  distinct  (32M by default) random lowercase hex words of 6 to 12 digits, nine a line, every
            one different: the text of logs full of ids and hashes.
  text      (256M by default) real text from Debian packages, downloaded with `apt-get download`
            (no root needed) into build-bench/text-packages/ and unpacked with `dpkg-deb -x`: the
            kernel's, Python's and Perl's documentation, WordNet's glosses, the Debian reference
            and handbook, the GNU coding standards, and fortunes in English, German, Italian,
            Spanish and Russian; about 85 MiB of text, 830,000 distinct words with their
            punctuation. Larger sizes repeat the whole text, which keeps its vocabulary and the
            shape of its word frequencies; smaller ones are its beginning.
  dump      (64M by default) random bytes as two hex digits each, sixteen a line, as hex dumps
            print them: 256 distinct words of two bytes, the shortest tokens there are but one.
            Larger sizes repeat the same 16 MiB.
  prefix    words that share a long prefix, as URLs, paths, ids and time stamps do, each set beside
            a "suffix" twin of the same words with the shared part moved to their end, ten words a
            line: 600,000 `https://example.org/` followed by two CJK letters (url), and 1,000,000
            `abcdefgh` followed by six random lowercase letters (id). --size does not apply.

The corpus run times lexitally's three reports on all the cores the process may use and pinned
to the first of them (taskset), then `wc -l` (the floor of reading the file), `wc -w`, mawk and
gawk with the usual counting one-liner, `tr | sort | uniq -c | sort -rn` and Python's
collections.Counter; --only-lexitally leaves out all but lexitally and the token scan. --compare
times a second lexitally build beside the first (a Qt 6 build beside a Qt 5 one, say) and gives
the ratios of their medians.

The token scan (bench/tokenscan.c, built with the system's cc into the corpus directory) is the
machine's floor for the job: it reads the file and counts the tokens between spaces and line feeds
with AVX2 or SSE2, one range a thread, and nothing more. It runs on all the threads the process may
use and on one, pinned to lexitally's one core, and so does the token walk (the same program with
-k), which visits the tokens one by one and keys and hashes each as lexitally hashes a short word,
keeping nothing: what any counter of words pays before it counts one, over the scan. Beside them
runs the minimal counter (bench/minimal.c, built the same way), an exact count written to measure
by and nothing more: tokens found at spaces and line feeds with AVX2, the word rules applied at a
token's edges, no decoding, a token's first 16 bytes its key, hashed by one multiply, in one table
of 32-byte entries with linear probing; its count must be lexitally's -c. lexitally's times over
its own on one core, -c and ranked, are the counting's own measure. lexitally's
ratios to the scan, the walk's, lexitally's to the walk, its nanoseconds per word on one core and
its CPU time (user + system) on all cores over one follow the table of the zipf, the distinct, the
text and the dump corpus. Beside the last ratio is the same ratio of the memory probe
(bench/memprobe.c): the same random reads of buffers a few megabytes large, spread over all threads
and on one; what all cores cost above one core there is the machine's (shared caches and memory,
other guests of a host), not lexitally's. So is the same ratio of the token walk, whose threads
share nothing, and so is the next: a one-core `lexitally -c` pinned to each core, all at once, the
CPU time a count over that of one alone. On a virtual machine, the time its host kept its processors
from running during lexitally's all-core runs (the steal column of /proc/stat), over their CPU time,
follows: where it is large, other guests share the processors and their caches, and every all-core
figure is theirs too. The text and the dump corpus get the zipf corpus's figures, each beside the
zipf target, to show how real text, and text of the shortest words, compare. Then two cores against
one: the ranked listing on the first two cores the process may use, and on a copy of the corpus with
its spaces and line feeds made tabs (one token, a single range, no word; generated beside the
corpus) on all cores and on one.

The prefix corpus times `lexitally -w` on each set and its twin, on all cores and on one; the
alphabetical sort should cost about as much whether the words share their beginnings or their ends.

--growth times lexitally's ranked listing on the distinct corpus of 64 MiB and of 256 MiB.
--crafted times what crafted files found. The routed word (at the start of every range the threads
take, 40,000 distinct filler words, more than a thread keeps of its own, then one frequent word
that every thread meets and none keeps) against its control, whose frequent word comes once
before the filler of each range too: the same words, the same counts, at 256 MiB and 1 GiB, cut
for the cores the bench may use, on all of them and on four. And four files of 10,485,760 tokens
that are decoded rather than taken as they are (each led by a byte-order mark, holding invalid
bytes, holding a noncharacter, holding a carriage return), on one core, two and all, for lexitally
and for the --compare build (the other Qt). The files are made in crafted/ of the corpus folder.

--flood times `lexitally -c` on files of words that share one Qt string hash under every seed
(made by tests/floodwords.py, in build-bench/flood/), each beside random words of the same shape,
and on 256 MiB of ",<TAB>", which holds no word.

Every command runs with LC_ALL=C.UTF-8, its output thrown away (a count summary is kept and
shown); the runs are interleaved (one run of every command, then the next round) so that a noisy
machine hurts all of them alike, and the input files are read through before each run, so that
every run finds them in the page cache. The table gives the median wall time, the peak resident memory
of the largest process (GNU time's %M) and its ratio to the file's size; then come the ratios
the targets are set in, each with its target beside it.

--json FILE writes, beside what is printed, every figure of the run to FILE as JSON: each
command's line, its times, CPU times and peak of every run and their medians, every ratio printed
(with its target, where it has one) and the report as printed, with what it ran on: the commit of
lexitally's source (and whether it had changes not committed), the compiler, build type and Qt
version of the build, the compiler of the C tools, the processor model, how many processors the
machine has and the process may use, the load average before and after, and the files read with
their sizes. --compare-json OLD NEW reads two such files and prints what each ran on and, for
every command and figure they share, the new one over the old one: below 1, a time fell.

Targets on a machine with 8 or more cores:
  zipf 64M       lexitally / fastest peer <= 0.25, / wc -w <= 0.3, / mawk <= 0.08; on one core
                 lexitally / wc -w <= 1.0 and the listing ((ranked - -c) / ranked) <= 0.25;
                 peak memory / file size <= 1.5
  zipf 1G        (--only-lexitally) peak memory <= 64 MiB
  zipf 256M      lexitally / token scan on all cores <= 5
  zipf           on one core lexitally / token scan <= 8; CPU time, all cores / one core <= 1.3
  distinct 32M   lexitally / sort pipeline <= 0.5; lexitally's peak / mawk's <= 1.0; all cores
                 / one core <= 1.0
  prefix         for each set, -w on the prefix words / -w on their suffix twin <= 1.5, on all cores
                 and on one
  --growth       time on 256 MiB / time on 64 MiB <= 4.5
  --flood        flood / control <= 10 for each flood file; ",<TAB>": `0 (0)` in <= 64 MiB
  zipf and text 256M
                 on one core, -c and ranked: lexitally / minimal counter <= 1.0 (aim for 0.8)
  --crafted      routed word / its control <= 1.5 on all cores, at 256 MiB and 1 GiB; for each file
                 of decoded tokens, all cores / 1 core <= 0.5, on both Qts
  --clustering   for each structured word set, the worst mean displacement over 200 keys
                 <= 1.5 times that of random words
"""

import argparse
import glob
import gzip
import html.parser
import itertools
import json
import os
import random
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BLOCK = 16 << 20
MiB = 1 << 20
HERE = os.path.dirname(os.path.abspath(__file__))
FLOODWORDS = os.path.join(HERE, os.pardir, "tests", "floodwords.py")

# name, floodwords.py arguments of the flood file and of its control, environment of both.
# QT_HASH_SEED=0 makes Qt 5 hash strings by multiplying by 31, which the "Aa"/"BB" words defeat.
FLOODS = [
    ("crc 11", ["crc", "11", "160000"], ["random", "11", "160000"], ""),
    ("crc 64", ["crc", "64", "80000"], ["random", "64", "80000"], ""),
    ("aabb 17", ["aabb", "17"], ["random", "34", "131072", "--alphabet", "ABa"], "QT_HASH_SEED=0 "),
]
COMMA_TAB_SIZE = 256 * MiB


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    if text[-1].upper() in units:
        return int(float(text[:-1]) * units[text[-1].upper()])
    return int(text)


def write_exactly(path, pieces, size):
    """Writes the byte strings of the iterable pieces to path, cut at size bytes, through a
    temporary file, so that an interrupted run leaves no corpus to be reused."""
    with open(path + ".part", "wb") as out:
        written = 0
        for piece in pieces:
            piece = piece[: size - written]
            out.write(piece)
            written += len(piece)
            if written == size:
                break
    os.replace(path + ".part", path)


def make_zipf_corpus(path, size):
    rng = random.Random(20261220)
    letters = "abcdefghijklmnopqrstuvwxyz"
    extra = "éüßøçжñ"
    vocabulary = []
    # Enough random words that a 16 MiB block holds about 150,000 distinct ones: the short ones
    # repeat, the rarest are not drawn, and those with a comma are no words.
    for _ in range(256000):
        word = "".join(rng.choice(letters) for _ in range(rng.randint(1, 10)))
        roll = rng.random()
        if roll < 0.05:
            word += rng.choice(extra)
        elif roll < 0.08:
            word = word.capitalize()
        elif roll < 0.11:
            word += rng.choice(".!?;:)")
        elif roll < 0.13:
            word += ","
        vocabulary.append(word)
    weights = list(itertools.accumulate(1.0 / (rank + 1) for rank in range(len(vocabulary))))
    lines = []
    length = 0
    while length < BLOCK:
        line = " ".join(rng.choices(vocabulary, cum_weights=weights, k=12)) + "\n"
        lines.append(line)
        length += len(line.encode())
    block = "".join(lines).encode()
    write_exactly(path, itertools.repeat(block), size)


def make_dump_corpus(path, size):
    rng = random.Random(20270102)
    block = b"".join(rng.randbytes(16).hex(" ").encode() + b"\n" for _ in range(BLOCK // 48))
    write_exactly(path, itertools.repeat(block), size)


def make_distinct_corpus(path, size):
    """Hex words, nine a line, none twice: the nth word of a length is a fixed permutation of n in
    that many hex digits. The file ends with a word of the length that fills it exactly."""
    rng = random.Random(20261221)
    drawn = {}

    def word(length):
        bits = 4 * length
        mask = (1 << bits) - 1
        x = drawn.get(length, 0)
        drawn[length] = x + 1
        x = (x * 0x9E3779B97F4A7C15 + 0x5851F42D4C957F2D) & mask
        x ^= x >> (bits // 2)
        x = (x * 0xC2B2AE3D27D4EB4F) & mask
        return f"{x:0{length}x}"

    def lines():
        written = 0
        while True:
            line = (" ".join(word(length) for length in rng.choices(range(6, 13), k=9)) + "\n").encode()
            if written + len(line) > size:
                rest = size - written
                yield (word(rest - 1) + "\n").encode() if rest > 1 else b"\n"
                return
            written += len(line)
            yield line

    write_exactly(path, lines(), size)


# The packages of Debian's archive whose text makes the text corpus, each with the files taken
# from it (glob patterns in the unpacked package; regular files only, sorted by path). Text files
# are taken as they are, .gz and .dz (dictzip) ones decompressed, HTML stripped of its markup, and
# the "%" lines between fortunes dropped. Left out: dict-gcide, the largest English text in the
# archive, whose entries are mostly pronunciation markup (\Ab"di*ca*tion\) and source tags.
TEXT_PACKAGES = [
    # Technical prose: the kernel's documentation (with its Chinese, Italian, Japanese and Korean
    # translations) and Python's, as reStructuredText, and Perl's as POD.
    ("linux-doc-6.1", ["usr/share/doc/linux-doc-6.1/html/_sources/**/*.rst.txt"]),
    ("python3.11-doc", ["usr/share/doc/python3.11/html/_sources/**/*.rst.txt"]),
    ("perl-doc", ["usr/share/perl/*/pod/*.pod"]),
    # WordNet's glosses, with their example sentences.
    ("dict-wn", ["usr/share/dictd/wn.dict.dz"]),
    ("debian-reference-en", ["usr/share/debian-reference/debian-reference.en.txt.gz"]),
    ("gnu-standards", ["usr/share/doc/gnu-standards/*.text.gz"]),
    ("debian-handbook", ["usr/share/doc/debian-handbook/html/en-US/*.html"]),
    # Quotations and jokes, in English, German, Italian, Spanish and Russian.
    ("fortunes", ["usr/share/games/fortunes/*"]),
    ("fortunes-de", ["usr/share/games/fortunes/de/*"]),
    ("fortunes-it", ["usr/share/games/fortunes/it/*"]),
    ("fortunes-es", ["usr/share/games/fortunes/es/*.fortunes"]),
    ("fortunes-ru", ["usr/share/games/fortunes/ru/*"]),
]


class HtmlText(html.parser.HTMLParser):
    """The text of an HTML page: its markup dropped and its character references resolved, a
    line break where a block begins or ends, scripts, styles and the head left out."""

    SKIP = {"script", "style", "head"}
    BLOCKS = {"p", "div", "br", "li", "tr", "td", "th", "dt", "dd", "pre", "table", "section",
              "blockquote", "h1", "h2", "h3", "h4", "h5", "h6"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.pieces = []
        self.skipping = 0

    def handle_starttag(self, tag, attrs):
        if tag in self.SKIP:
            self.skipping += 1
        elif tag in self.BLOCKS:
            self.pieces.append("\n")

    def handle_endtag(self, tag):
        if tag in self.SKIP:
            self.skipping = max(0, self.skipping - 1)
        elif tag in self.BLOCKS:
            self.pieces.append("\n")

    def handle_data(self, data):
        if not self.skipping:
            self.pieces.append(data)

    def text(self):
        return re.sub(r"\n\s*\n\s*\n+", "\n\n", "".join(self.pieces))


def file_text(path):
    """The text of one file of a package, as bytes."""
    if path.endswith((".gz", ".dz")):
        with gzip.open(path) as packed:
            return packed.read()
    with open(path, "rb") as data:
        content = data.read()
    if path.endswith(".html"):
        parser = HtmlText()
        parser.feed(content.decode("utf-8", errors="replace"))
        parser.close()
        return parser.text().encode()
    if "/games/fortunes/" in path:
        return re.sub(rb"(?m)^%\n", b"", content)
    return content


def download(cache, package):
    """The .deb of package in cache, downloaded with apt-get download unless it is there: into a
    folder of its own first, so that an interrupted download leaves no package to be unpacked."""
    def debs(folder):
        return glob.glob(os.path.join(folder, glob.escape(package) + "_*.deb"))

    if debs(cache):
        return sorted(debs(cache))[-1]
    print(f"downloading {package}", file=sys.stderr)
    folder = tempfile.mkdtemp(prefix=package + ".", dir=cache)
    try:
        run = subprocess.run(["apt-get", "download", package], cwd=folder, capture_output=True, text=True)
        if run.returncode != 0 or not debs(folder):
            said = [line for line in (run.stdout + run.stderr).splitlines() if line.startswith("E:")]
            sys.exit(f"bench: could not download the Debian package {package} for the text corpus"
                     f" (apt-get download {package}" + (f": {' '.join(said)}" if said else "") + ");"
                     " the package lists may be missing or old (apt-get update, as root), or the"
                     " archive may no longer have the package")
        deb = debs(folder)[0]
        os.replace(deb, os.path.join(cache, os.path.basename(deb)))
    finally:
        shutil.rmtree(folder)
    return sorted(debs(cache))[-1]


def package_text(cache, package, patterns):
    """The text taken from a package of TEXT_PACKAGES, kept in cache as PACKAGE.txt: unpacks the
    package with dpkg-deb into a folder that is removed afterwards and joins the text of its
    files, each ending with a line feed."""
    kept = os.path.join(cache, package + ".txt")
    if os.path.exists(kept):
        return kept
    deb = download(cache, package)
    unpacked = tempfile.mkdtemp(prefix=package + ".", dir=cache)
    try:
        if subprocess.run(["dpkg-deb", "-x", deb, unpacked]).returncode != 0:
            sys.exit(f"bench: dpkg-deb could not unpack {deb} (the Debian package {package}); remove it"
                     " to have it downloaded again")
        files = sorted({path for pattern in patterns
                        for path in glob.glob(os.path.join(unpacked, pattern), recursive=True)
                        if os.path.isfile(path) and not os.path.islink(path) and not path.endswith(".dat")})
        if not files:
            sys.exit(f"bench: the Debian package {package} ({deb}) holds none of {', '.join(patterns)}")
        with open(kept + ".part", "wb") as out:
            for path in files:
                text = file_text(path)
                out.write(text if text.endswith(b"\n") else text + b"\n")
        os.replace(kept + ".part", kept)
    finally:
        shutil.rmtree(unpacked)
    print(f"text of {package}: {len(files)} files, {os.path.getsize(kept) / MiB:.1f} MiB", file=sys.stderr)
    return kept


def make_text_corpus(path, size):
    """Real text from the Debian packages of TEXT_PACKAGES, joined in that order (about 85 MiB,
    some 830,000 distinct words), repeated whole as often as size needs: a repeated real text
    keeps its real vocabulary and the shape of its word frequencies, where generating more would
    only invent words. The packages and their text are kept in text-packages/ beside the corpus.
    Its bytes are those of the package versions the archive had when it was made."""
    cache = os.path.join(os.path.dirname(path), "text-packages")
    os.makedirs(cache, exist_ok=True)
    if not (shutil.which("apt-get") and shutil.which("dpkg-deb")):
        sys.exit("bench: the text corpus is made from Debian packages: it needs apt-get and dpkg-deb")
    start = time.perf_counter()
    texts = [package_text(cache, package, patterns) for package, patterns in TEXT_PACKAGES]
    text = b""
    for kept in texts:
        with open(kept, "rb") as data:
            text += data.read()
    write_exactly(path, itertools.repeat(text), size)
    print(f"made {path} from {len(text) / MiB:.1f} MiB of text in {time.perf_counter() - start:.1f} s",
          file=sys.stderr)


def shared_prefix_words(kind):
    """The words of a prefix corpus set, in a fixed shuffled order, as (shared part, rest) pairs."""
    if kind == "url":
        # 775 * 775 pairs of CJK letters from U+4E00 on, the first 600,000.
        rests = [chr(0x4E00 + i // 775) + chr(0x4E00 + i % 775) for i in range(600000)]
        shared = "https://example.org/"
    else:
        # Six letters, a fixed permutation of 26**6 (the multiplier is prime to 26) in base 26.
        letters = "abcdefghijklmnopqrstuvwxyz"
        rests = []
        for i in range(1000000):
            x = (i * 0x2F4A7C15 + 12345) % 26**6
            rest = ""
            for _ in range(6):
                x, digit = divmod(x, 26)
                rest += letters[digit]
            rests.append(rest)
        shared = "abcdefgh"
    random.Random(20261222).shuffle(rests)
    return [(shared, rest) for rest in rests]


def shared_prefix_file(directory, kind, prefix):
    """The file of a prefix corpus set (url or id), with the shared part first if prefix, else last."""
    path = os.path.join(directory, f"{'prefix' if prefix else 'suffix'}-{kind}.txt")
    if not os.path.exists(path):
        print(f"generating {path}", file=sys.stderr)
        words = [shared + rest if prefix else rest + shared for shared, rest in shared_prefix_words(kind)]
        lines = (" ".join(words[i:i + 10]) + "\n" for i in range(0, len(words), 10))
        with open(path + ".part", "w", encoding="utf-8") as out:
            out.writelines(lines)
        os.replace(path + ".part", path)
    return path


def corpus_file(directory, kind, size):
    path = os.path.join(directory, f"{kind}-{size}.txt")
    if not (os.path.exists(path) and os.path.getsize(path) == size):
        print(f"generating {path}", file=sys.stderr)
        makers = {"zipf": make_zipf_corpus, "distinct": make_distinct_corpus, "text": make_text_corpus,
                  "dump": make_dump_corpus}
        makers[kind](path, size)
    return path


def one_range_file(corpus):
    """A copy of corpus with its spaces and line feeds made tabs: a file that cannot be cut into
    ranges, made once beside it."""
    path = corpus[:-len(".txt")] + "-one-range.txt"
    if not (os.path.exists(path) and os.path.getsize(path) == os.path.getsize(corpus)):
        print(f"generating {path}", file=sys.stderr)
        tabs = bytes.maketrans(b" \n", b"\t\t")
        with open(corpus, "rb") as source, open(path + ".part", "wb") as copy:
            for block in iter(lambda: source.read(MiB), b""):
                copy.write(block.translate(tabs))
        os.replace(path + ".part", path)
    return path


def flood_file(directory, arguments):
    path = os.path.join(directory, "-".join(a.strip("-") for a in arguments) + ".txt")
    if not os.path.exists(path):
        print(f"generating {path}", file=sys.stderr)
        check = ["--check"] if arguments[0] != "random" else []
        subprocess.check_call([sys.executable, FLOODWORDS, *arguments, *check, "-o", path])
    return path


def measure(command, report, keep_output=False):
    """Runs a shell command once under GNU time; returns (seconds, peak KiB of its largest
    process, its output if keep_output)."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    start = time.perf_counter()
    run = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report, "bash", "-c", command],
                         stdout=subprocess.PIPE if keep_output else subprocess.DEVNULL, env=env)
    seconds = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit(f"failed: {command}")
    with open(report) as lines:
        return seconds, int(lines.read().split()[-1]), run.stdout.decode() if keep_output else None


def stolen_seconds():
    """The time the host of a virtual machine has kept its processors from running, all of them
    together, since it started (the steal column of /proc/stat), or None where it is not known."""
    try:
        with open("/proc/stat") as lines:
            fields = lines.readline().split()
        return int(fields[8]) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def warm(paths):
    """Reads the files through, so that a run finds them in the page cache: a machine may page
    out what it finds cold (DAMON's proactive reclaim on the bench's machines of 2027 took a few
    pages of the corpus every few seconds), and a run that reads from the disk waits."""
    for path in paths:
        with open(path, "rb") as data:
            while data.read(1 << 24):
                pass


def time_commands(commands, runs, directory, keep, cpu=None, steal=None, inputs=()):
    """Runs every command runs times, interleaved, each after the files of inputs are read
    through (warm); returns the median seconds, the peak KiB, and the last output of the
    commands named in keep (count summaries: listings would be written to a pipe and slow the
    runs down). A dict cpu receives the median CPU seconds, a dict steal the median seconds
    stolen from the machine's processors during each command, where known."""
    times = {name: [] for name in commands}
    cpus = {name: [] for name in commands}
    steals = {name: [] for name in commands}
    peaks = {name: 0 for name in commands}
    outputs = {}
    for _ in range(runs):
        for name, command in commands.items():
            warm(inputs)
            stolen = stolen_seconds()
            seconds, peak, output = measure(command, os.path.join(directory, "time.txt"), name in keep)
            if stolen is not None:
                steals[name].append(stolen_seconds() - stolen)
            times[name].append(seconds)
            cpus[name].append(cpu_seconds(os.path.join(directory, "time.txt")))
            peaks[name] = max(peaks[name], peak)
            if output is not None:
                outputs[name] = output.strip()
    if cpu is not None:
        cpu.update({name: statistics.median(values) for name, values in cpus.items()})
    if steal is not None:
        steal.update({name: statistics.median(values) for name, values in steals.items() if values})
    record_timings(commands, times, cpus, steals, peaks, inputs)
    return {name: statistics.median(values) for name, values in times.items()}, peaks, outputs


def print_table(commands, median, peaks, size):
    """The table of medians and peaks; with the peak's ratio to size unless size is 0."""
    width = max(len(name) for name in commands) + 2
    print(f"{'command':<{width}} {'median s':>9} {'peak MiB':>9}" + (f" {'peak/file':>9}" if size else ""))
    for name in commands:
        ratio = f" {peaks[name] * 1024 / size:>9.3f}" if size else ""
        print(f"{name:<{width}} {median[name]:>9.3f} {peaks[name] / 1024:>9.1f}{ratio}")


def cpu_seconds(report):
    """User plus system seconds from a GNU time report of measure's."""
    with open(report) as lines:
        user, system, _ = lines.read().split()[-3:]
    return float(user) + float(system)


def c_tool(directory, name):
    """Builds bench/NAME.c into directory unless it is there and newer than its sources; returns the
    executable. Plain -O2: the token scan chooses its scan at run time."""
    source = os.path.join(HERE, name + ".c")
    built = os.path.join(os.path.abspath(directory), name)
    newest = max(os.path.getmtime(source), os.path.getmtime(os.path.join(HERE, "benchtool.h")))
    if not os.path.exists(built) or os.path.getmtime(built) < newest:
        compiler = shlex.split(os.environ.get("CC", "")) or [shutil.which("cc") or shutil.which("gcc")]
        if not compiler[0]:
            sys.exit(f"bench: no C compiler (cc) to build bench/{name}.c")
        print(f"building {built}", file=sys.stderr)
        subprocess.check_call([*compiler, "-O2", "-pthread", "-o", built + ".part", source])
        os.replace(built + ".part", built)
    return built


EVERY_CORE = "1 core each, every core: lexitally -c"
TWO = "2 cores: "
ONE_RANGE = "one range: "


def floor_ratios(median, cpu, steal, outputs, one):
    """lexitally's ranked listing against the token scan: all cores and one, per word, CPU time."""
    words = int(outputs["lexitally -c"].split()[0])
    print(f"token scan: {outputs['token scan']}; 1 core: {outputs[one + 'token scan']}")
    target("lexitally / token scan, all cores", median["lexitally"] / median["token scan"], "5 on zipf 256M")
    target("1 core: lexitally / token scan", median[one + "lexitally"] / median[one + "token scan"], 8)
    print(f"1 core: lexitally, ns per word:"
          f" {figure('1 core: lexitally, ns per word', median[one + 'lexitally'] * 1e9 / max(words, 1)):.1f}"
          f" ({words} words)")
    # What any counter of words pays before it counts one: a visit to every token, its key and its
    # hash, over the scan that only counts the tokens.
    print(f"token walk (each token keyed and hashed, nothing kept): {outputs['token walk']}")
    print(f"the floor of a counter of words, token walk / token scan: all cores"
          f" {figure('token walk / token scan', median['token walk'] / median['token scan']):.3f}, 1 core"
          f" {figure('1 core: token walk / token scan', median[one + 'token walk'] / median[one + 'token scan']):.3f};"
          f" lexitally / token walk: all cores"
          f" {figure('lexitally / token walk', median['lexitally'] / median['token walk']):.3f}, 1 core"
          f" {figure('1 core: lexitally / token walk', median[one + 'lexitally'] / median[one + 'token walk']):.3f}")
    print(f"lexitally CPU s, all cores: {cpu['lexitally']:.3f}, 1 core: {cpu[one + 'lexitally']:.3f}")
    target("lexitally CPU time, all cores / 1 core", cpu["lexitally"] / cpu[one + "lexitally"], 1.3)
    print("the machine's own, the memory probe's CPU time, all cores / 1 core:"
          f" {figure('memory probe CPU time, all cores / 1 core', cpu['memory probe'] / cpu[one + 'memory probe']):.3f}")
    # The walk shares nothing between its threads: what its CPU time rises by on all cores is the
    # machine's alone, under lexitally's, whose threads also share the vocabulary.
    print("the machine's own, the token walk's CPU time, all cores / 1 core:"
          f" {figure('token walk CPU time, all cores / 1 core', cpu['token walk'] / cpu[one + 'token walk']):.3f}")
    cores = len(os.sched_getaffinity(0))
    print(f"the machine's own, a one-core count on each of the {cores} cores at once, CPU time a count"
          f" / that of one alone (-c):"
          f" {figure('one-core counts on every core, CPU time a count / one alone', cpu[EVERY_CORE] / cores / cpu[one + 'lexitally -c']):.3f};"
          f" lexitally -c, all cores / 1 core:"
          f" {figure('lexitally -c CPU time, all cores / 1 core', cpu['lexitally -c'] / cpu[one + 'lexitally -c']):.3f}")
    if TWO + "lexitally" in median:
        target("2 cores: speed over 1 core, lexitally", median[one + "lexitally"] / median[TWO + "lexitally"], 1.7,
               at_least=True)
    target("one range (no separator past the first part): lexitally, all cores / 1 core",
           median[ONE_RANGE + "lexitally"] / median[one + ONE_RANGE + "lexitally"], 1.0)
    if "lexitally" in steal:
        # A guest whose host runs other guests on the same processors loses time that no ratio
        # above shows, and its caches are shared with them.
        print("the host's: time stolen from this machine's processors during lexitally, all cores,"
              f" over its CPU time: {figure('stolen time / CPU time, lexitally', steal['lexitally'] / cpu['lexitally']):.3f}")


def target(name, value, limit, at_least=False):
    record_figure(name, value, limit, at_least)
    print(f"{name}: {value:.3f} (target {'>=' if at_least else '<='} {limit})")


def qt_version(executable):
    about = subprocess.run([executable, "-a"], stdout=subprocess.PIPE, text=True,
                           env=dict(os.environ, LC_ALL="C.UTF-8")).stdout
    for line in about.splitlines():
        if line.startswith("Qt version:"):
            return "Qt " + line.split(":", 1)[1].strip()
    return "Qt version unknown"


def executable(path):
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        sys.exit(f"bench: no executable {path}; build it first")
    return path


def reports(prefix, name, lexitally, corpus):
    return {
        f"{prefix}lexitally": f"{name}'{lexitally}' '{corpus}'",
        f"{prefix}lexitally -w": f"{name}'{lexitally}' -w '{corpus}'",
        f"{prefix}lexitally -c": f"{name}'{lexitally}' -c '{corpus}'",
    }


def bench_corpus(args, lexitally):
    size = parse_size(args.size or {"zipf": "64M", "distinct": "32M", "text": "256M", "dump": "64M"}[args.corpus])
    corpus = corpus_file(args.corpus_dir, args.corpus, size)
    if not shutil.which("taskset"):
        sys.exit("bench: taskset is missing (util-linux); scripts/setup --bench installs it")
    cpus = sorted(os.sched_getaffinity(0))
    one = "1 core: "
    commands = reports("", "", lexitally, corpus)
    commands.update(reports(one, f"taskset -c {cpus[0]} ", lexitally, corpus))
    if args.compare:
        other = executable(args.compare)
        commands.update(reports("compare: ", "", other, corpus))
    scan = c_tool(args.corpus_dir, "tokenscan")
    commands["token scan"] = f"'{scan}' '{corpus}'"
    commands[one + "token scan"] = f"taskset -c {cpus[0]} '{scan}' -t 1 '{corpus}'"
    commands["token walk"] = f"'{scan}' -k '{corpus}'"
    commands[one + "token walk"] = f"taskset -c {cpus[0]} '{scan}' -k -t 1 '{corpus}'"
    commands.update(minimal_commands(args.corpus_dir, corpus, cpus[0], one))
    probe = c_tool(args.corpus_dir, "memprobe")
    commands["memory probe"] = f"'{probe}'"
    commands[one + "memory probe"] = f"taskset -c {cpus[0]} '{probe}' -t 1"
    # A one-core count pinned to each core, all at once: what the machine charges for every core
    # busy with this very work, with no thread of a count waiting for another.
    commands[EVERY_CORE] = " ".join(f"taskset -c {c} '{lexitally}' -c '{corpus}' >/dev/null &" for c in cpus) + " wait"
    if len(cpus) > 1:
        commands[TWO + "lexitally"] = f"taskset -c {cpus[0]},{cpus[1]} '{lexitally}' '{corpus}'"
    single = one_range_file(corpus)
    commands[ONE_RANGE + "lexitally"] = f"'{lexitally}' '{single}'"
    commands[one + ONE_RANGE + "lexitally"] = f"taskset -c {cpus[0]} '{lexitally}' '{single}'"
    if not args.only_lexitally:
        program = "'{for(i=1;i<=NF;i++)c[$i]++} END{for(w in c) print c[w], w}'"
        commands["wc -l"] = f"wc -l '{corpus}'"
        commands["wc -w"] = f"wc -w '{corpus}'"
        # Debian's awk is mawk unless gawk is installed; both are timed when present.
        for awk in ("mawk", "gawk"):
            if shutil.which(awk):
                commands[awk] = f"{awk} {program} '{corpus}'"
        commands.update({
            "sort | uniq -c": f"tr -s ' ' '\\n' < '{corpus}' | LC_ALL=C sort | LC_ALL=C uniq -c | LC_ALL=C sort -rn",
            "python Counter": "python3 -c 'import collections, sys; "
            "c = collections.Counter(open(sys.argv[1], encoding=\"utf-8\", errors=\"replace\").read().split()); "
            "sys.stdout.writelines(f\"{n} {w}\\n\" for w, n in c.most_common())' " + f"'{corpus}'",
        })

    keep = {name for name in commands if name.endswith(("lexitally -c", "token scan", "token walk", MINIMAL))}
    cpu = {}
    steal = {}
    median, peaks, outputs = time_commands(commands, args.runs, args.corpus_dir, keep, cpu, steal, (corpus, single))
    print(f"corpus: {corpus}, {size / MiB:.0f} MiB, {args.corpus}; lexitally -c: {outputs['lexitally -c']}")
    print(f"lexitally: {lexitally} ({qt_version(lexitally)})")
    if args.compare:
        print(f"compare: {other} ({qt_version(other)})")
    print(f"{args.runs} runs each, interleaved; {len(cpus)} cores allowed, 1 core: cpu {cpus[0]}")
    print_table(commands, median, peaks, size)

    ranked, one_ranked, one_count = median["lexitally"], median[one + "lexitally"], median[one + "lexitally -c"]
    if args.corpus in ("zipf", "text", "dump"):
        if not args.only_lexitally:
            peers = [name for name in ("mawk", "gawk", "sort | uniq -c", "python Counter") if name in commands]
            fastest = min(peers, key=lambda name: median[name])
            target(f"lexitally / fastest peer ({fastest})", ranked / median[fastest], 0.25)
            target("lexitally / wc -w", ranked / median["wc -w"], 0.3)
            if "mawk" in commands:
                target("lexitally / mawk", ranked / median["mawk"], 0.08)
            target("1 core: lexitally / wc -w", one_ranked / median["wc -w"], 1.0)
            print(f"lexitally / wc -l (the reading floor): {figure('lexitally / wc -l', ranked / median['wc -l']):.3f}")
        target("1 core: listing share, (lexitally - lexitally -c) / lexitally",
               (one_ranked - one_count) / one_ranked, 0.25)
        target("lexitally peak memory / file size", peaks["lexitally"] * 1024 / size, "1.5 on 64 MiB")
        if size >= 1 << 30:
            target("lexitally peak memory, MiB", peaks["lexitally"] / 1024, "64 on 1 GiB")
    else:
        if not args.only_lexitally:
            target("lexitally / sort | uniq -c", ranked / median["sort | uniq -c"], 0.5)
            if "mawk" in commands:
                target("lexitally peak memory / mawk's", peaks["lexitally"] / peaks["mawk"], 1.0)
        target("lexitally all cores / 1 core", ranked / one_ranked, 1.0)
        # Per distinct word: the peak above that of the same command on an empty file, which is
        # mostly the libraries (Qt's are a dozen MiB).
        distinct = int(outputs["lexitally -c"].split("(")[1].rstrip(")"))
        empty = os.path.join(args.corpus_dir, "empty.txt")
        open(empty, "wb").close()
        report = os.path.join(args.corpus_dir, "time.txt")

        def per_word(name):
            _, base, _ = measure(commands[name].replace(corpus, empty), report)
            return (peaks[name] - base) * 1024 / distinct

        if "mawk" in commands:
            target("lexitally bytes per distinct word (peak above an empty file's)", per_word("lexitally"),
                   f"mawk's, {per_word('mawk'):.0f}")
        else:
            print("lexitally bytes per distinct word (peak above an empty file's):"
                  f" {figure('lexitally bytes per distinct word', per_word('lexitally')):.0f}")
    floor_ratios(median, cpu, steal, outputs, one)
    minimal_ratios(median, outputs, one)
    if args.compare:
        for report in ("lexitally", "lexitally -w", "lexitally -c"):
            ratio = figure(f"compare / lexitally, {report}", median["compare: " + report] / median[report])
            print(f"compare / lexitally, {report}: {ratio:.3f}")


def bench_prefix(args, lexitally):
    if not shutil.which("taskset"):
        sys.exit("bench: taskset is missing (util-linux); scripts/setup --bench installs it")
    cpus = sorted(os.sched_getaffinity(0))
    programs = {"": lexitally}
    if args.compare:
        programs["compare: "] = executable(args.compare)
    commands = {}
    files = []
    for kind in ("url", "id"):
        for prefix in (True, False):
            path = shared_prefix_file(args.corpus_dir, kind, prefix)
            files.append(path)
            name = f"{kind} {'prefix' if prefix else 'suffix'}"
            for label, program in programs.items():
                commands[f"{label}{name} -w"] = f"'{program}' -w '{path}'"
                commands[f"{label}1 core: {name} -w"] = f"taskset -c {cpus[0]} '{program}' -w '{path}'"
    median, peaks, _ = time_commands(commands, args.runs, args.corpus_dir, set(), inputs=files)
    print(f"prefix corpora: {', '.join(files)}")
    print(f"lexitally: {lexitally} ({qt_version(lexitally)})")
    if args.compare:
        print(f"compare: {programs['compare: ']} ({qt_version(programs['compare: '])})")
    print(f"{args.runs} runs each, interleaved; {len(cpus)} cores allowed, 1 core: cpu {cpus[0]}")
    print_table(commands, median, peaks, 0)
    for label in programs:
        for kind in ("url", "id"):
            for cores in ("", "1 core: "):
                ratio = median[f"{label}{cores}{kind} prefix -w"] / median[f"{label}{cores}{kind} suffix -w"]
                target(f"{label}{cores}{kind}: prefix -w / suffix -w", ratio, 1.5)


def bench_growth(args, lexitally):
    sizes = (64 * MiB, 256 * MiB)
    corpora = {size: corpus_file(args.corpus_dir, "distinct", size) for size in sizes}
    commands = {f"lexitally, {size // MiB} MiB": f"'{lexitally}' '{corpora[size]}'" for size in sizes}
    median, peaks, _ = time_commands(commands, args.runs, args.corpus_dir, set(), inputs=corpora.values())
    print(f"distinct corpora: {', '.join(corpora.values())}")
    print(f"lexitally: {lexitally} ({qt_version(lexitally)}); {args.runs} runs each, interleaved")
    print_table(commands, median, peaks, 0)
    small, large = (median[name] for name in commands)
    target("time on 256 MiB / time on 64 MiB", large / small, 4.5)


def bench_flood(args, lexitally):
    directory = os.path.join(args.corpus_dir, "flood")
    os.makedirs(directory, exist_ok=True)
    commands = {}
    expected = {}
    for name, flood, control, env in FLOODS:
        for kind, arguments in (("flood", flood), ("control", control)):
            path = flood_file(directory, arguments)
            with open(path, "rb") as words:
                count = sum(1 for _ in words)
            commands[f"{name} {kind}"] = f"{env}'{lexitally}' -c '{path}'"
            expected[f"{name} {kind}"] = f"{count} ({count})"
    comma_tab = os.path.join(directory, "comma-tab.txt")
    if not (os.path.exists(comma_tab) and os.path.getsize(comma_tab) == COMMA_TAB_SIZE):
        write_exactly(comma_tab, [b",\t" * (COMMA_TAB_SIZE // 2)], COMMA_TAB_SIZE)
    commands[",<TAB> 256 MiB"] = f"'{lexitally}' -c '{comma_tab}'"
    expected[",<TAB> 256 MiB"] = "0 (0)"

    median, peaks, outputs = time_commands(commands, args.runs, args.corpus_dir, set(commands))
    print(f"files: {directory}; lexitally -c: {lexitally} ({qt_version(lexitally)})")
    print(f"{args.runs} runs each, interleaved")
    print_table(commands, median, peaks, 0)
    for name in commands:
        if outputs[name] != expected[name]:
            print(f"WRONG COUNT: {name}: {outputs[name]!r}, expected {expected[name]!r}")
    for name, *_ in FLOODS:
        target(f"{name}: flood / control", median[f"{name} flood"] / median[f"{name} control"], 10)
    target(",<TAB> 256 MiB: peak memory, MiB", peaks[",<TAB> 256 MiB"] / 1024, 64)


def bench_clustering(args, lexitally):
    """Runs the hash clustering measurement built beside the executable (bench/hashclustering)."""
    tool = os.path.join(os.path.dirname(lexitally), "bench", "hashclustering")
    if not os.path.exists(tool):
        sys.exit(f"{tool} is not built: build the tests (scripts/test) first")
    result = subprocess.run([tool, "200", "1000000"], capture_output=True, text=True, check=True)
    print(result.stdout, end="")
    rows = [line.split() for line in result.stdout.splitlines()[2:]]
    worst = {" ".join(row[:-3]): float(row[-1]) for row in rows}
    random_worst = worst["random letters, same lengths"]
    for name, value in worst.items():
        target(f"{name}: worst mean displacement / random's", value / random_worst, 1.5)


# The record that --json writes: every figure of the run and what it ran on. None without --json.
RECORD = None


class Tee:
    """Standard output that also keeps what is printed, for the record's report."""

    def __init__(self, stream):
        self.stream = stream
        self.text = []

    def write(self, text):
        self.text.append(text)
        return self.stream.write(text)

    def flush(self):
        self.stream.flush()


def first_line(command):
    """The first line a command prints, or None where it cannot be run."""
    try:
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    except OSError:
        return None
    lines = run.stdout.splitlines()
    return lines[0].strip() if run.returncode == 0 and lines else None


def machine_record():
    """The processor model and count, the kernel and the memory of the machine the bench runs on."""
    record = {"processors": os.cpu_count(), "processors allowed": len(os.sched_getaffinity(0)),
              "kernel": " ".join(os.uname()[2:4]), "machine": os.uname().machine}
    for path, key, field in (("/proc/cpuinfo", "model name", "processor"), ("/proc/meminfo", "MemTotal", "memory")):
        try:
            with open(path) as lines:
                for line in lines:
                    if line.split(":")[0].strip() == key:
                        record[field] = line.split(":", 1)[1].strip()
                        break
        except OSError:
            pass
    return record


def build_record(executable_path):
    """What a lexitally executable was built from and with: its source's commit (and whether the
    source had changes not committed), the compiler and build type of the CMake build folder it is
    in, the compilers named in the executable, and the Qt version it was built against."""
    folder = os.path.dirname(executable_path)
    record = {"path": executable_path, "qt": qt_version(executable_path)}
    cache = {}
    try:
        with open(os.path.join(folder, "CMakeCache.txt"), encoding="utf-8", errors="replace") as lines:
            for line in lines:
                match = re.match(r"([A-Za-z_]+):[A-Z]+=(.*)", line.rstrip("\n"))
                if match:
                    cache[match.group(1)] = match.group(2)
    except OSError:
        pass
    record["build type"] = cache.get("CMAKE_BUILD_TYPE")
    for path in sorted(glob.glob(os.path.join(folder, "CMakeFiles", "*", "CMakeCXXCompiler.cmake"))):
        with open(path) as data:
            found = dict(re.findall(r'set\(CMAKE_CXX_COMPILER_(ID|VERSION) "([^"]*)"\)', data.read()))
        if found:
            record["compiler"] = f"{found.get('ID', '?')} {found.get('VERSION', '?')}"
    with open(executable_path, "rb") as data:
        named = re.findall(rb"(?:GCC: \([^)\x00]*\) [0-9][^\x00]*|clang version [0-9][^\x00]*)", data.read())
    record["compilers named in the executable"] = sorted({name.decode(errors="replace") for name in named})
    source = cache.get("CMAKE_HOME_DIRECTORY") or os.path.join(HERE, os.pardir)
    record["source"] = os.path.abspath(source)
    record["commit"] = first_line(["git", "-C", source, "rev-parse", "HEAD"])
    changes = subprocess.run(["git", "-C", source, "status", "--porcelain", "--untracked-files=no"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    record["changes not committed"] = bool(changes.stdout.strip()) if changes.returncode == 0 else None
    return record


def start_record(args, lexitally):
    """Starts the record of --json, when it is asked for, and keeps what is printed from now on."""
    global RECORD
    if not args.json:
        return
    mode = next((name for name in ("growth", "flood", "clustering", "crafted") if getattr(args, name)), args.corpus)
    RECORD = {
        "format": "lexitally bench record 1",
        "arguments": sys.argv[1:],
        "mode": mode,
        "runs": args.runs,
        "started": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
        "load average before": list(os.getloadavg()),
        "machine": machine_record(),
        "lexitally": build_record(lexitally),
        "tools compiler": first_line([os.environ.get("CC") or "cc", "--version"]),
        "corpus": {"name": mode, "size asked": args.size, "files": {}},
        "commands": {},
        "figures": {},
    }
    if args.compare:
        RECORD["compare"] = build_record(executable(args.compare))
    sys.stdout = Tee(sys.stdout)


def record_timings(commands, times, cpus, steals, peaks, inputs):
    """Records every run of time_commands's commands, and the files they read with their sizes:
    those read through before each run and the files that the commands name, but for programs."""
    if RECORD is None:
        return
    files = RECORD["corpus"]["files"]
    for path in inputs:
        files[os.path.abspath(path)] = os.path.getsize(path)
    for name, command in commands.items():
        for word in shlex.split(command):
            if os.path.isfile(word) and not os.access(word, os.X_OK):
                files[os.path.abspath(word)] = os.path.getsize(word)
        RECORD["commands"][name] = {
            "command": command,
            "seconds": times[name],
            "median seconds": statistics.median(times[name]),
            "CPU seconds": cpus[name],
            "median CPU seconds": statistics.median(cpus[name]),
            "peak KiB": peaks[name],
            "median stolen seconds": statistics.median(steals[name]) if steals[name] else None,
        }


def record_figure(name, value, limit=None, at_least=False):
    if RECORD is not None:
        RECORD["figures"][name] = {"value": value, "target": limit, "at least": at_least}


def figure(name, value):
    """Records a figure that has no target and gives it back, to be printed."""
    record_figure(name, value)
    return value


def finish_record(args):
    """Writes the record of --json, through a temporary file."""
    if RECORD is None:
        return
    RECORD["load average after"] = list(os.getloadavg())
    RECORD["finished"] = time.strftime("%Y-%m-%dT%H:%M:%S%z")
    RECORD["report"] = "".join(sys.stdout.text)
    with open(args.json + ".part", "w", encoding="utf-8") as out:
        json.dump(RECORD, out, indent=1, ensure_ascii=False)
        out.write("\n")
    os.replace(args.json + ".part", args.json)


def compare_json(old_path, new_path):
    """Prints what two records of --json ran on and the ratios of their figures, new over old:
    below 1 a time or a ratio of times fell."""
    records = []
    for path in (old_path, new_path):
        try:
            with open(path, encoding="utf-8") as data:
                record = json.load(data)
        except (OSError, ValueError) as error:
            sys.exit(f"bench: cannot read the record {path}: {error}")
        if record.get("format") != "lexitally bench record 1":
            sys.exit(f"bench: {path} is not a record of bench.py --json")
        records.append(record)
    old, new = records

    def ran_on(record):
        build = record["lexitally"]
        commit = (build.get("commit") or "no commit")[:12] + (" with changes" if build.get("changes not committed") else "")
        machine = record["machine"]
        files = ", ".join(f"{os.path.basename(path)} {size / MiB:.1f} MiB" for path, size in record["corpus"]["files"].items())
        return (f"{record['mode']}, runs {record['runs']}, {record['started']}; {commit}, {build.get('compiler')},"
                f" {build.get('build type')}, {build.get('qt')}; {machine.get('processor')}, {machine.get('processors')}"
                f" processors ({machine.get('processors allowed')} allowed); load average"
                f" {record['load average before'][0]:.2f} before, {record['load average after'][0]:.2f} after;"
                f" {files or 'no files'}")

    print(f"old: {old_path}: {ran_on(old)}")
    print(f"new: {new_path}: {ran_on(new)}")
    for key in ("processor", "processors allowed"):
        if old["machine"].get(key) != new["machine"].get(key):
            print(f"note: the {key} differs, {old['machine'].get(key)} and {new['machine'].get(key)}")
    if sorted(old["corpus"]["files"].values()) != sorted(new["corpus"]["files"].values()):
        print("note: the files read differ in size")

    def ratio(a, b):
        return f"{b / a:>8.3f}" if a and b is not None else f"{'-':>8}"

    names = [name for name in old["commands"] if name in new["commands"]]
    if names:
        width = max(len(name) for name in names) + 2
        print("each command's median time, old and new, and new / old of it, of its median CPU time and of its peak")
        print(f"{'command':<{width}} {'old s':>8} {'new s':>8} {'time':>8} {'CPU':>8} {'peak':>8}")
        for name in names:
            a, b = old["commands"][name], new["commands"][name]
            print(f"{name:<{width}} {a['median seconds']:>8.3f} {b['median seconds']:>8.3f}"
                  f" {ratio(a['median seconds'], b['median seconds'])}"
                  f" {ratio(a['median CPU seconds'], b['median CPU seconds'])} {ratio(a['peak KiB'], b['peak KiB'])}")
    names = [name for name in old["figures"] if name in new["figures"]]
    if names:
        width = max(len(name) for name in names) + 2
        print(f"{'figure':<{width}} {'old':>8} {'new':>8} {'new/old':>8}  target")
        for name in names:
            a, b = old["figures"][name], new["figures"][name]
            limit = "" if b["target"] is None else f"{'>=' if b['at least'] else '<='} {b['target']}"
            print(f"{name:<{width}} {a['value']:>8.3f} {b['value']:>8.3f} {ratio(a['value'], b['value'])}  {limit}".rstrip())
    for label, record, other in (("old", old, new), ("new", new, old)):
        alone = [name for kind in ("commands", "figures") for name in record[kind] if name not in other[kind]]
        if alone:
            print(f"only in {label}: {', '.join(alone)}")
MINIMAL = "minimal counter"


def minimal_commands(directory, corpus, cpu, one):
    """The minimal counter (bench/minimal.c) on all the threads the process may use and on one,
    pinned to cpu, lexitally's one core."""
    minimal = c_tool(directory, "minimal")
    return {MINIMAL: f"'{minimal}' '{corpus}'", one + MINIMAL: f"taskset -c {cpu} '{minimal}' -t 1 '{corpus}'"}


def minimal_ratios(median, outputs, one):
    """lexitally against the minimal counter, whose count must be lexitally's: on one core, where
    the counting itself is compared, -c and the ranked listing; on all cores for the record."""
    for name in (MINIMAL, one + MINIMAL):
        if outputs[name] != outputs["lexitally -c"]:
            print(f"the {name} counts {outputs[name]!r}, lexitally -c {outputs['lexitally -c']!r}:"
                  " the corpus holds what the minimal counter does not decode")
    target("1 core: lexitally -c / minimal counter", median[one + "lexitally -c"] / median[one + MINIMAL],
           "1.0 on zipf and text 256M, aim 0.8")
    target("1 core: lexitally / minimal counter", median[one + "lexitally"] / median[one + MINIMAL],
           "1.0 on zipf and text 256M, aim 0.8")
    count = figure("all cores: lexitally -c / minimal counter", median["lexitally -c"] / median[MINIMAL])
    ranked = figure("all cores: lexitally / minimal counter", median["lexitally"] / median[MINIMAL])
    print(f"all cores: lexitally -c / minimal counter: {count:.3f}, lexitally / minimal counter: {ranked:.3f}")


# The routed word: at the start of every range a thread takes, more distinct filler words than a
# thread keeps in its own tally on 15 cores (34,952), then one frequent word, which every thread
# meets but none can keep. Its control has the same bytes but for the frequent word, which comes
# once before the filler of each range as well as after it (one fewer at the range's end), so
# that the threads keep it. Of the same words with the same counts, the two should take about
# the same time.
ROUTED_FILLER = 40000
ROUTED_WORD = b"frequent"
ROUTED_SIZES = (256 * MiB, 1 << 30)


def range_parts(size, threads):
    """Where lexitally's parts of a file of size bytes begin for threads threads: each a quarter of
    a thread's share of what the parts before it leave, and at least a mebibyte. Each range starts
    after the first space or line feed of its part."""
    parts = []
    begin = 0
    while begin < size:
        parts.append(begin)
        begin += max(MiB, (size - begin) // (4 * threads))
    return parts


def routed_file(directory, size, threads, control):
    """The routed-word file of size bytes for threads threads, or its control, in directory: each
    part begins with a line feed (the first with nothing), so that its range starts right after
    it, with the filler words there."""
    path = os.path.join(directory, f"routed-{size // MiB}M-{threads}t{'-control' if control else ''}.txt")
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    print(f"generating {path}", file=sys.stderr)
    letters = "abcdefghijklmnopqrstuvwxyz"
    filler = [letters[i // 26**3 % 26] + letters[i // 26**2 % 26] + letters[i // 26 % 26] + letters[i % 26]
              for i in range(ROUTED_FILLER)]
    filler = ("\n".join(" ".join(filler[i:i + 12]) for i in range(0, len(filler), 12)) + "\n").encode()
    word = ROUTED_WORD + b" "
    line = word * 11 + ROUTED_WORD + b"\n"

    def pieces():
        parts = range_parts(size, threads)
        for k, begin in enumerate(parts):
            end = parts[k + 1] if k + 1 < len(parts) else size
            head = (b"\n" if k else b"") + (word if control else b"") + filler
            rest = end - begin - len(head)
            yield head + line * (rest // len(line)) + word * (rest % len(line) // len(word)) + b" " * (rest % len(word))

    os.makedirs(directory, exist_ok=True)
    write_exactly(path, pieces(), size)
    return path


# Files whose every token is one that cannot be taken as it stands and is decoded: led by a
# byte-order mark, holding invalid bytes, a noncharacter, a carriage return. 10,485,760 tokens of
# five bytes each, one word.
MARKED_TOKENS = 10485760
MARKED = [
    ("byte-order marks", "marks", b"\xef\xbb\xbfa "),
    ("invalid bytes", "invalid", b"\xfd\xfe\xffa "),
    ("noncharacters", "nonchar", b"\xef\xb7\x90a "),
    ("carriage returns", "cr", b"a\rbc "),
]


def marked_file(directory, name, token):
    path = os.path.join(directory, f"{name}-{MARKED_TOKENS}.txt")
    if not (os.path.exists(path) and os.path.getsize(path) == len(token) * MARKED_TOKENS):
        print(f"generating {path}", file=sys.stderr)
        os.makedirs(directory, exist_ok=True)
        write_exactly(path, [token * MARKED_TOKENS], len(token) * MARKED_TOKENS)
    return path


def bench_crafted(args, lexitally):
    """The routed word against its control on all cores, and the files of decoded tokens on one
    core, two and all, for lexitally and for the --compare build (the other Qt)."""
    if not shutil.which("taskset"):
        sys.exit("bench: taskset is missing (util-linux); scripts/setup --bench installs it")
    directory = os.path.join(args.corpus_dir, "crafted")
    cpus = sorted(os.sched_getaffinity(0))
    programs = {"": lexitally}
    if args.compare:
        programs["compare: "] = executable(args.compare)
    four = f"taskset -c {','.join(str(c) for c in cpus[:4])} " if len(cpus) > 4 else None
    commands = {}
    files = []
    for size in ROUTED_SIZES:
        for control in (False, True):
            path = routed_file(directory, size, len(cpus), control)
            files.append(path)
            name = f"routed {size // MiB}M{' control' if control else ''}"
            for label, program in programs.items():
                commands[f"{label}{name}: lexitally"] = f"'{program}' '{path}'"
                commands[f"{label}{name}: lexitally -c"] = f"'{program}' -c '{path}'"
                if four:
                    commands[f"{label}4 cores: {name}: lexitally"] = f"{four}'{program}' '{path}'"
    for title, name, token in MARKED:
        path = marked_file(directory, name, token)
        files.append(path)
        for label, program in programs.items():
            commands[f"{label}{name}: lexitally"] = f"'{program}' '{path}'"
            commands[f"{label}1 core: {name}: lexitally"] = f"taskset -c {cpus[0]} '{program}' '{path}'"
            if len(cpus) > 1:
                commands[f"{label}2 cores: {name}: lexitally"] = f"taskset -c {cpus[0]},{cpus[1]} '{program}' '{path}'"
    keep = {name for name in commands if name.endswith("lexitally -c")}
    cpu = {}
    median, peaks, outputs = time_commands(commands, args.runs, args.corpus_dir, keep, cpu, inputs=files)
    print(f"crafted files: {directory}")
    for label, program in programs.items():
        print(f"{label or 'lexitally: '}{program} ({qt_version(program)})")
    print(f"{args.runs} runs each, interleaved; {len(cpus)} cores allowed, 1 core: cpu {cpus[0]}")
    print_table(commands, median, peaks, 0)
    for label in programs:
        for size in ROUTED_SIZES:
            name = f"{label}routed {size // MiB}M"
            if outputs[f"{name}: lexitally -c"] != outputs[f"{name} control: lexitally -c"]:
                print(f"WRONG COUNT: {name}: {outputs[f'{name}: lexitally -c']!r},"
                      f" its control {outputs[f'{name} control: lexitally -c']!r}")
            for report in ("lexitally", "lexitally -c"):
                target(f"{name}: {report}, routed / control", median[f"{name}: {report}"]
                       / median[f"{name} control: {report}"], 1.5)
            ratio = figure(f"{name}: CPU time, routed / control",
                           cpu[f"{name}: lexitally"] / cpu[f"{name} control: lexitally"])
            print(f"{name}: CPU time, routed / control: {ratio:.3f}")
            if four:
                ratio = figure(f"{name}: all cores / 4 cores", median[f"{name}: lexitally"]
                               / median[f"{label}4 cores: routed {size // MiB}M: lexitally"])
                print(f"{name}: all cores / 4 cores: {ratio:.3f}")
        for title, name, _ in MARKED:
            one = median[f"{label}1 core: {name}: lexitally"]
            target(f"{label}{title}: all cores / 1 core", median[f"{label}{name}: lexitally"] / one, 0.5)
            if len(cpus) > 1:
                ratio = figure(f"{label}{title}: 2 cores / 1 core", median[f"{label}2 cores: {name}: lexitally"] / one)
                print(f"{label}{title}: 2 cores / 1 core: {ratio:.3f}")
    if not args.compare:
        print("(the bounds of the decoded tokens hold for both Qts: --compare a build of the other to time it too)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpus", choices=("zipf", "distinct", "text", "dump", "prefix"), default="zipf",
                        help="the corpus (default zipf)")
    parser.add_argument("--size", help="corpus size, e.g. 64M or 1G"
                        " (default 64M for zipf and dump, 32M for distinct, 256M for text)")
    parser.add_argument("--runs", type=int, default=5, help="runs of every command (default 5)")
    parser.add_argument("--lexitally", default="build/lexitally", help="the executable to time")
    parser.add_argument("--compare", metavar="PATH", help="a second lexitally build to time beside the first")
    parser.add_argument("--corpus-dir", default="build-bench", help="where the corpora are kept")
    parser.add_argument("--only-lexitally", action="store_true", help="time lexitally's reports only")
    modes = parser.add_mutually_exclusive_group()
    modes.add_argument("--growth", action="store_true", help="lexitally on the distinct corpus, 64 and 256 MiB")
    modes.add_argument("--flood", action="store_true", help="lexitally -c on the flood files and their controls")
    modes.add_argument("--crafted", action="store_true",
                       help="lexitally on the routed-word files and the files of decoded tokens")
    modes.add_argument("--clustering", action="store_true",
                       help="mean displacement from the home slot over 200 keys, structured words against random")
    parser.add_argument("--json", metavar="FILE",
                        help="also write every figure and what it ran on (commit, compiler, Qt, processor, load,"
                        " corpus) to FILE")
    modes.add_argument("--compare-json", nargs=2, metavar=("OLD", "NEW"),
                       help="print the ratios of the figures of two --json records, NEW / OLD, and run nothing")
    args = parser.parse_args()
    if args.compare_json:
        compare_json(*args.compare_json)
        return

    os.makedirs(args.corpus_dir, exist_ok=True)
    lexitally = executable(args.lexitally)
    start_record(args, lexitally)
    if args.growth:
        bench_growth(args, lexitally)
    elif args.flood:
        bench_flood(args, lexitally)
    elif args.clustering:
        bench_clustering(args, lexitally)
    elif args.crafted:
        bench_crafted(args, lexitally)
    elif args.corpus == "prefix":
        bench_prefix(args, lexitally)
    else:
        bench_corpus(args, lexitally)
    finish_record(args)


if __name__ == "__main__":
    main()
