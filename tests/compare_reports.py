#!/usr/bin/env python3
"""Compares the reports of two builds of lexitally byte for byte on the bench's corpora: each
corpus's ranked listing, alphabetical listing (-w) and summary (-c), on all the cores the process
may use and pinned to the first of them, with their exit status and standard error. A build built
for another processor runs under the emulator that its CMake cache names
(CMAKE_CROSSCOMPILING_EMULATOR), as its tests do.

    tests/compare_reports.py REFERENCE_BUILD OTHER_BUILD [--corpus zipf --corpus text] [--size 64M]
                             [--corpus-dir build-bench]

The corpora are those of bench/bench.py, made by it into the corpus folder and reused when
present (the text corpus downloads Debian packages the first time). Prints a line for each
comparison and "N passed, N failed" last; exits with status 1 if any report differs.
"""
import argparse
import hashlib
import importlib
import os
import shlex
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPORTS = [("ranked", []), ("-w", ["-w"]), ("-c", ["-c"])]


def load_bench():
    """bench/bench.py as a module, for its corpus generators."""
    sys.path.insert(0, os.path.join(HERE, os.pardir, "bench"))
    return importlib.import_module("bench")


def command_of(build):
    """The words that start the lexitally of a build folder: the emulator's first, where the
    folder's CMake cache names one."""
    executable = os.path.join(os.path.abspath(build), "lexitally")
    if not os.access(executable, os.X_OK):
        sys.exit(f"compare_reports: no executable {executable}; build it first")
    emulator = []
    cache = os.path.join(build, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache, encoding="utf-8") as lines:
            for line in lines:
                if line.startswith("CMAKE_CROSSCOMPILING_EMULATOR:"):
                    value = line.split("=", 1)[1].strip()
                    emulator = value.split(";") if value else []
    return emulator + [executable]


def first_cpu():
    return min(os.sched_getaffinity(0))


def run(command, pinned):
    if pinned:
        command = ["taskset", "-c", str(first_cpu())] + command
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, LC_ALL="C.UTF-8"))
    return done.returncode, done.stdout, done.stderr


def describe(result):
    status, out, err = result
    return (f"status {status}, {len(out)} bytes out (sha256 {hashlib.sha256(out).hexdigest()[:16]}), "
            f"{len(err)} bytes of error")


def first_difference(a, b):
    """The first line at which two outputs differ, with its number, as each has it."""
    lines_a, lines_b = a.split(b"\n"), b.split(b"\n")
    for number, (line_a, line_b) in enumerate(zip(lines_a, lines_b), 1):
        if line_a != line_b:
            return f"line {number}: {line_a[:80]!r} against {line_b[:80]!r}"
    return f"one ends at line {min(len(lines_a), len(lines_b))}, the other goes on"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("reference", help="the build folder whose reports are the reference, e.g. build")
    parser.add_argument("other", help="the build folder compared with it, e.g. build-arm64")
    parser.add_argument("--corpus", action="append", choices=("zipf", "distinct", "text", "dump"),
                        help="a corpus to compare on (default: zipf and text); may be repeated")
    parser.add_argument("--size", default="64M", help="the corpus size (default 64M)")
    parser.add_argument("--corpus-dir", default="build-bench", help="where the corpora are kept")
    args = parser.parse_args()
    if shutil.which("taskset") is None:
        sys.exit("compare_reports: taskset (util-linux) is needed to pin the runs to one core")

    bench = load_bench()
    reference, other = command_of(args.reference), command_of(args.other)
    os.makedirs(args.corpus_dir, exist_ok=True)
    size = bench.parse_size(args.size)
    passed = failed = 0
    for kind in args.corpus or ["zipf", "text"]:
        corpus = bench.corpus_file(args.corpus_dir, kind, size)
        for name, options in REPORTS:
            for pinned in (False, True):
                what = f"{kind} {args.size}, {name}, {'one core' if pinned else 'all cores'}"
                expected = run(reference + options + [corpus], pinned)
                got = run(other + options + [corpus], pinned)
                if got == expected and expected[0] == 0 and not expected[2]:
                    passed += 1
                    print(f"same: {what}: {describe(got)}", flush=True)
                else:
                    failed += 1
                    print(f"DIFFERENT: {what}:\n  {shlex.join(reference)}: {describe(expected)}\n"
                          f"  {shlex.join(other)}: {describe(got)}\n  {first_difference(expected[1], got[1])}",
                          flush=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
