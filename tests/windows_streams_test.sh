#!/bin/sh
# lexitally.exe's standard streams under Wine, as the QProcess of the other tests cannot give them:
# started with no console and no standard handles (as a scheduled task or a program that shows no
# windows starts it), the help, the version and a wrong option are printed, not shown in a
# message box; at a console (a pseudo-terminal that Wine makes one of), words beyond ASCII are
# shown as they are; a reader that closes the pipe early ends it quietly; /dev/stdin reads a pipe
# and a redirected file.
#   windows_streams_test.sh EXE VERSION EMULATOR...
# EMULATOR is the command that runs a Windows program: env WINEPREFIX=... wine64, say.
set -eu
exe=$1
version=$2
shift 2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# What the file holds, as od shows it, for messages that show every byte.
bytes() {
    od -An -c "$1" | tr -s ' \n' ' '
}
# Says whether file holds exactly the bytes that printf makes of format.
holds() {
    printf "$2" >"$scratch/expected"
    cmp -s "$1" "$scratch/expected"
}

# No console: setsid leaves the program without a terminal, and Wine then starts it with neither
# a console window nor standard handles in its start-up information.
#   no_console OPTION EMULATOR...
no_console() {
    option=$1
    shift
    status=0
    setsid -w "$@" "$exe" "$option" </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
}
no_console -v "$@"
holds "$scratch/out" "lexitally $version\n" || fail "-v without a console printed:$(bytes "$scratch/out")"
[ "$status" -eq 0 ] || fail "-v without a console ended with status $status"
no_console --help "$@"
head -n 1 "$scratch/out" | grep -q '^Usage: .* \[options\] <input file>' ||
    fail "--help without a console printed:$(bytes "$scratch/out")"
grep -q '^  -v, --version  ' "$scratch/out" || fail "--help without a console printed:$(bytes "$scratch/out")"
[ "$status" -eq 0 ] || fail "--help without a console ended with status $status"
no_console --bogus "$@"
holds "$scratch/err" "lexitally: Unknown option 'bogus'.\n" ||
    fail "--bogus without a console wrote to standard error:$(bytes "$scratch/err")"
[ ! -s "$scratch/out" ] || fail "--bogus without a console printed:$(bytes "$scratch/out")"
[ "$status" -eq 1 ] || fail "--bogus without a console ended with status $status"

# A pipe closed early: the listing is far larger than the pipe holds.
awk 'BEGIN { for (i = 0; i < 200000; ++i) print "word" i }' >"$scratch/many.txt"
{
    status=0
    "$@" "$exe" "$scratch/many.txt" 2>"$scratch/err" || status=$?
    echo "$status" >"$scratch/status"
} | head -c 5 >"$scratch/out"
holds "$scratch/out" "(1) w" || fail "the listing into head began:$(bytes "$scratch/out")"
[ ! -s "$scratch/err" ] || fail "a pipe closed early gave a message: $(cat "$scratch/err")"
[ "$(cat "$scratch/status")" -eq 1 ] || fail "a pipe closed early ended with status $(cat "$scratch/status")"

# /dev/stdin: a pipe from a Unix program, and a file redirected.
printf 'b a b\r\nZebra apple, \303\274ber\n' >"$scratch/words.txt"
status=0
cat "$scratch/words.txt" | "$@" "$exe" -w /dev/stdin >"$scratch/out" 2>"$scratch/err" || status=$?
holds "$scratch/out" 'Zebra (1)\na (1)\nb (2)\n\303\274ber (1)\n' ||
    fail "-w /dev/stdin from a pipe printed:$(bytes "$scratch/out"); error: $(cat "$scratch/err")"
[ "$status" -eq 0 ] || fail "-w /dev/stdin from a pipe ended with status $status"
status=0
"$@" "$exe" -c /dev/stdin <"$scratch/words.txt" >"$scratch/out" 2>"$scratch/err" || status=$?
holds "$scratch/out" '5 (4)\n' || fail "-c /dev/stdin from a file printed:$(bytes "$scratch/out"); error: $(cat "$scratch/err")"
[ "$status" -eq 0 ] || fail "-c /dev/stdin from a file ended with status $status"

# A console: script runs the program on a pseudo-terminal, which Wine gives it as a console that
# shows text in the terminal's encoding (UTF-8 here) and bytes in code page 437. What Wine's
# console draws holds escape sequences and carriage returns, which are taken out.
if ! command -v script >/dev/null 2>&1; then
    echo "SKIP: script (util-linux) is not installed: the console is not tested"
    exit 0
fi
printf '\320\277\321\200\320\270\320\262\320\265\321\202 \320\274\320\270\321\200 \320\277\321\200\320\270\320\262\320\265\321\202\n' \
    >"$scratch/cyrillic.txt"
# Runs the program with the arguments at a console; what it showed is in $scratch/out.
at_console() {
    command=
    for word in "$@"; do
        command="$command '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
    done
    status=0
    script -q -e -c "$command" /dev/null </dev/null >"$scratch/console" 2>&1 || status=$?
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$scratch/console" | tr -d '\r' >"$scratch/out"
}
at_console "$@" "$exe" "$scratch/cyrillic.txt"
holds "$scratch/out" '(2) \320\277\321\200\320\270\320\262\320\265\321\202\n(1) \320\274\320\270\321\200\n' ||
    fail "the console showed:$(bytes "$scratch/out")"
[ "$status" -eq 0 ] || fail "the count at a console ended with status $status"
# A listing of 70 KB, written in many pieces, which cut letters of two and three bytes apart:
# the console shows what a file receives.
awk 'BEGIN {
    n = split("\320\260 \320\261 \320\266 \321\216 \321\217 \346\227\245 \346\234\254 x", letters, " ")
    for (i = 0; i < 5000; ++i) {
        word = ""
        for (k = i; k > 0 || word == ""; k = int(k / n))
            word = word letters[k % n + 1]
        printf "%s%s", word, (i % 7 == 6 ? "\n" : " ")
    }
}' >"$scratch/letters.txt"
"$@" "$exe" -w "$scratch/letters.txt" >"$scratch/file"
at_console "$@" "$exe" -w "$scratch/letters.txt"
[ "$(wc -c <"$scratch/file")" -gt 60000 ] || fail "the listing of letters is only $(wc -c <"$scratch/file") bytes"
cmp -s "$scratch/out" "$scratch/file" || fail "the console showed another listing than a file holds: $(cmp "$scratch/out" "$scratch/file")"
[ "$status" -eq 0 ] || fail "the listing at a console ended with status $status"
echo "lexitally.exe prints without a console, shows every letter at one and reads /dev/stdin"
