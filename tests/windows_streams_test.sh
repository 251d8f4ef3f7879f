#!/bin/sh
# lexitally.exe's standard streams under Wine, as the QProcess of the other tests cannot give them:
# started with no console and no standard handles (as a scheduled task or a program that shows no
# windows starts it), the help, the version and a wrong option are printed, not shown in a
# message box.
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

echo "lexitally.exe prints without a console"
