#!/usr/bin/env python3
"""Writes files of distinct words that all share one Qt string hash, and control files like them.

    tests/floodwords.py crc LENGTH COUNT [-o FILE] [--seed N] [--check]
    tests/floodwords.py aabb BLOCKS [-o FILE] [--check]
    tests/floodwords.py random LENGTH COUNT [--alphabet CHARS] [-o FILE] [--seed N]
    tests/floodwords.py selftest

One word a line, to standard output unless -o names a file; the same arguments always give the
same file.

crc: COUNT distinct words of LENGTH ASCII letters with one CRC32C whatever the hash seed. Qt 5's
qHash(QStringView, seed) on a CPU with SSE 4.2 (detected at run time) is the CRC32C of the
string's UTF-16 code units, little-endian, with the seed as the initial value and no final
inversion. CRC is affine in the message: for strings of one length, crc(seed, a) ^ crc(seed, b)
= crc(0, a ^ b), so two words whose difference is in the kernel of the map from bit flips to CRC
differences collide under every seed. The flips used keep every character a letter: with bit
0x40 set, the low five bits of a character between 8 and 23 stay there under any combination of
0x01, 0x02, 0x04 and 0x18, and 0x20 is the letter case, so each character is one of H-W or h-w
and gives five flips; LENGTH * 5 - 32 kernel vectors or more, whose combinations are the words.

aabb: the 2^BLOCKS words of BLOCKS blocks, each "Aa" or "BB". They collide under the hash Qt 5
falls back to when the seed is 0 (QT_HASH_SEED=0) or the CPU lacks SSE 4.2, h = 31 * h + unit
from h = seed: 31 * 'A' + 'a' == 31 * 'B' + 'B'.

random: COUNT distinct random words of LENGTH characters from the alphabet (by default the
letters of the crc words), the control for a flood file of the same shape.

--check verifies every word written: distinct, of the right length and characters, and all with
one hash under several seeds, computed here in plain Python. selftest checks that CRC32C against
its published check value and verifies small files of each kind.
"""

import argparse
import os
import random
import sys

CRC_LETTERS = "HIJKLMNOPQRSTUVWhijklmnopqrstuvw"
CHARACTER_FLIPS = (0x01, 0x02, 0x04, 0x18, 0x20)
CHECK_SEEDS = (0, 1, 0x9E3779B9, 0xFFFFFFFF, 20261221)


def _crc32c_table():
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
        table.append(crc)
    return table


CRC32C_TABLE = _crc32c_table()


def crc32c(state, data):
    """The CRC32C register after feeding data from state, as the SSE 4.2 crc32 instructions do."""
    table = CRC32C_TABLE
    for byte in data:
        state = table[(state ^ byte) & 0xFF] ^ (state >> 8)
    return state


def qt_crc_hash(word, seed):
    """qHash(QStringView, seed) of Qt 5 where SSE 4.2 is used: CRC32C of the UTF-16LE bytes."""
    return crc32c(seed, word.encode("utf-16-le"))


def qt_fallback_hash(word, seed):
    """qHash(QStringView, seed) of Qt 5 when the seed is 0 or SSE 4.2 is missing."""
    data = word.encode("utf-16-le")
    h = seed
    for i in range(0, len(data), 2):
        h = (31 * h + (data[i] | data[i + 1] << 8)) & 0xFFFFFFFF
    return h


def crc_kernel(length):
    """Combinations of character flips (bit i: flip CHARACTER_FLIPS[i % 5] of character i // 5)
    that leave the CRC32C of a word of length characters unchanged: a basis of the kernel."""
    size = 2 * length
    pivots = {}
    kernel = []
    for index in range(5 * length):
        position, flip = divmod(index, 5)
        difference = bytearray(size)
        difference[2 * position] = CHARACTER_FLIPS[flip]
        vector, combination = crc32c(0, difference), 1 << index
        while vector:
            top = vector.bit_length() - 1
            if top not in pivots:
                pivots[top] = (vector, combination)
                break
            pivot_vector, pivot_combination = pivots[top]
            vector ^= pivot_vector
            combination ^= pivot_combination
        if not vector:
            kernel.append(combination)
    return kernel


def crc_words(length, count, seed):
    kernel = crc_kernel(length)
    needed = max(1, (count - 1).bit_length())
    if needed > len(kernel):
        sys.exit(f"floodwords: at most 2^{len(kernel)} colliding words of length {length}")
    rng = random.Random(seed)
    rng.shuffle(kernel)
    # Each basis vector is its own kernel vector plus some of the unused ones, so the basis stays
    # independent and the words are less regular.
    basis = []
    for vector in kernel[:needed]:
        for extra in kernel[needed:]:
            if rng.getrandbits(1):
                vector ^= extra
        basis.append(vector)
    # A word is an integer of its ASCII bytes, first character highest; each basis vector becomes
    # the bytes it flips.
    patterns = []
    for combination in basis:
        pattern = 0
        for index in range(5 * length):
            if combination >> index & 1:
                position, flip = divmod(index, 5)
                pattern ^= CHARACTER_FLIPS[flip] << (8 * (length - 1 - position))
        patterns.append(pattern)
    base = int.from_bytes("".join(rng.choice(CRC_LETTERS) for _ in range(length)).encode(), "big")
    words = []
    current = base
    # Gray code order: one pattern changes from one word to the next.
    for step in range(count):
        if step:
            current ^= patterns[(step & -step).bit_length() - 1]
        words.append(current.to_bytes(length, "big").decode("ascii"))
    return words


def aabb_words(blocks):
    words = []
    for number in range(1 << blocks):
        words.append("".join("BB" if number >> (blocks - 1 - i) & 1 else "Aa" for i in range(blocks)))
    return words


def random_words(length, count, alphabet, seed):
    if len(alphabet) ** length < 2 * count:
        sys.exit("floodwords: too few possible words for that many distinct ones")
    rng = random.Random(seed)
    seen = set()
    words = []
    while len(words) < count:
        word = "".join(rng.choices(alphabet, k=length))
        if word not in seen:
            seen.add(word)
            words.append(word)
    return words


def check_words(words, length, alphabet, hash_function):
    """Exits with a message unless the words are distinct, of length characters from alphabet, and
    share one hash under every seed of CHECK_SEEDS."""
    if len(set(words)) != len(words):
        sys.exit("floodwords: check failed: repeated words")
    allowed = set(alphabet)
    for word in words:
        if len(word) != length or not set(word) <= allowed:
            sys.exit(f"floodwords: check failed: {word!r} is not {length} characters of {alphabet}")
    for seed in CHECK_SEEDS:
        hashes = {hash_function(word, seed) for word in words}
        if len(hashes) != 1:
            sys.exit(f"floodwords: check failed: {len(hashes)} hashes under seed {seed:#x}")


def selftest():
    # The published check value of CRC-32C: the CRC of "123456789" from all ones, inverted.
    if crc32c(0xFFFFFFFF, b"123456789") ^ 0xFFFFFFFF != 0xE3069283:
        sys.exit("floodwords: selftest failed: CRC32C")
    if qt_fallback_hash("Aa", 0) != qt_fallback_hash("BB", 0):
        sys.exit("floodwords: selftest failed: the fallback hash")
    for length in (11, 16, 64):
        check_words(crc_words(length, 1000, 1), length, CRC_LETTERS, qt_crc_hash)
    check_words(aabb_words(8), 16, "ABa", qt_fallback_hash)
    control = random_words(11, 1000, CRC_LETTERS, 1)
    if len({qt_crc_hash(word, 7) for word in control}) < 990:
        sys.exit("floodwords: selftest failed: the random words collide")
    print("floodwords: selftest passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=("crc", "aabb", "random", "selftest"))
    parser.add_argument("numbers", type=int, nargs="*", help="LENGTH COUNT, or BLOCKS for aabb")
    parser.add_argument("-o", "--output", help="the file to write (default: standard output)")
    parser.add_argument("--seed", type=int, default=20261221, help="chooses the words (default 20261221)")
    parser.add_argument("--alphabet", default=CRC_LETTERS, help="the characters of random words")
    parser.add_argument("--check", action="store_true", help="verify the words before writing them")
    args = parser.parse_args()

    expected = {"crc": 2, "aabb": 1, "random": 2, "selftest": 0}[args.kind]
    if len(args.numbers) != expected:
        parser.error(f"{args.kind} takes {expected} numbers")
    if args.kind == "selftest":
        selftest()
        return
    if args.kind == "crc":
        length, count = args.numbers
        words = crc_words(length, count, args.seed)
        if args.check:
            check_words(words, length, CRC_LETTERS, qt_crc_hash)
    elif args.kind == "aabb":
        (blocks,) = args.numbers
        words = aabb_words(blocks)
        if args.check:
            check_words(words, 2 * blocks, "ABa", qt_fallback_hash)
    else:
        length, count = args.numbers
        words = random_words(length, count, args.alphabet, args.seed)

    text = "".join(word + "\n" for word in words).encode("ascii")
    if args.output:
        with open(args.output + ".part", "wb") as out:
            out.write(text)
        os.replace(args.output + ".part", args.output)
    else:
        sys.stdout.buffer.write(text)


if __name__ == "__main__":
    main()
