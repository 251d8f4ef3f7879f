#!/usr/bin/env python3
"""Times lexitally against the tools people use instead, side by side on one generated corpus.

    bench/bench.py [--size 64M] [--runs 5] [--lexitally build/lexitally] [--only-lexitally]

The corpus is deterministic: Zipf-distributed words from a fixed vocabulary, some with
punctuation, commas and letters beyond ASCII, in lines of twelve words. Larger sizes repeat the
same 16 MiB of generated text, so the vocabulary stays the same. Every command runs with
LC_ALL=C.UTF-8, its output thrown away; the runs are interleaved (one run of every command, then
the next round) so that a noisy machine hurts all of them alike. The table gives the median wall
time, the peak resident memory of the largest process (GNU time's %M), and the ratios the
targets are set in.
"""

import argparse
import itertools
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

BLOCK = 16 << 20


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    if text[-1].upper() in units:
        return int(float(text[:-1]) * units[text[-1].upper()])
    return int(text)


def make_corpus(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    rng = random.Random(20261220)
    letters = "abcdefghijklmnopqrstuvwxyz"
    extra = "éüßøçжñ"
    vocabulary = []
    for _ in range(60000):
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
    with open(path + ".part", "wb") as out:
        written = 0
        while written < size:
            piece = block[: size - written]
            out.write(piece)
            written += len(piece)
    os.replace(path + ".part", path)


def measure(command, report):
    """Runs a shell command once under GNU time; returns (seconds, peak KiB of its largest process)."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    start = time.perf_counter()
    status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", report, "bash", "-c", command],
                             stdout=subprocess.DEVNULL, env=env)
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {command}")
    with open(report) as lines:
        return seconds, int(lines.read().split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", default="64M", help="corpus size, e.g. 64M or 1G (default 64M)")
    parser.add_argument("--runs", type=int, default=5, help="runs of every command (default 5)")
    parser.add_argument("--lexitally", default="build/lexitally", help="the executable to time")
    parser.add_argument("--corpus-dir", default="build-bench", help="where the corpus is kept")
    parser.add_argument("--only-lexitally", action="store_true", help="time lexitally's reports only")
    args = parser.parse_args()

    size = parse_size(args.size)
    os.makedirs(args.corpus_dir, exist_ok=True)
    corpus = os.path.join(args.corpus_dir, f"corpus-{size}.txt")
    make_corpus(corpus, size)
    lexitally = os.path.abspath(args.lexitally)

    commands = {
        "lexitally": f"'{lexitally}' '{corpus}'",
        "lexitally -w": f"'{lexitally}' -w '{corpus}'",
        "lexitally -c": f"'{lexitally}' -c '{corpus}'",
    }
    if not args.only_lexitally:
        program = "'{for(i=1;i<=NF;i++)c[$i]++} END{for(w in c) print c[w], w}'"
        # Debian's awk is mawk unless gawk is installed; both are timed when present.
        for awk in ("mawk", "gawk"):
            if shutil.which(awk):
                commands[awk] = f"{awk} {program} '{corpus}'"
        commands.update({
            "sort | uniq -c": f"tr -s ' ' '\\n' < '{corpus}' | LC_ALL=C sort | LC_ALL=C uniq -c | LC_ALL=C sort -rn",
            "python Counter": "python3 -c 'import collections, sys; "
            "c = collections.Counter(open(sys.argv[1], encoding=\"utf-8\", errors=\"replace\").read().split()); "
            "sys.stdout.writelines(f\"{n} {w}\\n\" for w, n in c.most_common())' " + f"'{corpus}'",
            "wc -w": f"wc -w '{corpus}'",
        })

    times = {name: [] for name in commands}
    peaks = {name: 0 for name in commands}
    for _ in range(args.runs):
        for name, command in commands.items():
            seconds, peak = measure(command, os.path.join(args.corpus_dir, "time.txt"))
            times[name].append(seconds)
            peaks[name] = max(peaks[name], peak)

    median = {name: statistics.median(values) for name, values in times.items()}
    print(f"corpus: {corpus}, {size / (1 << 20):.0f} MiB; {args.runs} runs each, interleaved")
    print(f"{'command':<16} {'median s':>9} {'peak MiB':>9} {'peak/file':>9}")
    for name in commands:
        print(f"{name:<16} {median[name]:>9.3f} {peaks[name] / 1024:>9.1f} {peaks[name] * 1024 / size:>9.3f}")
    if not args.only_lexitally:
        peers = [name for name in commands if name.endswith("awk")] + ["sort | uniq -c", "python Counter"]
        fastest = min(peers, key=lambda name: median[name])
        print(f"lexitally / fastest peer ({fastest}): {median['lexitally'] / median[fastest]:.3f} (target <= 0.25)")
        print(f"lexitally / wc -w: {median['lexitally'] / median['wc -w']:.3f} (target <= 2.5)")
    print(f"lexitally peak memory / file size: {peaks['lexitally'] * 1024 / size:.3f} (target <= 0.5)")


if __name__ == "__main__":
    main()
