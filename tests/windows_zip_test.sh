#!/bin/sh
# The Windows zip as a user gets it: cpack makes it from the build with its checksum file beside
# it, it is small, it is unpacked into a folder of its own, it holds the program and the DLLs it
# needs, stripped, the licence, the README for Windows users and the manual, every DLL that these
# import is in the folder or is one of Windows' own, and the program counts a file when run from
# that folder (under Wine here) with nothing else on its path.
#   windows_zip_test.sh BUILD_DIR CPACK OBJDUMP EMULATOR...
# EMULATOR is the command that runs a Windows program: env WINEPREFIX=... wine64, say.
# Prints a line starting with "SKIP:" when unzip is missing; scripts/setup --windows installs it.
set -eu
build=$1
cpack=$2
objdump=$3
shift 3
command -v unzip >/dev/null 2>&1 || { echo "SKIP: unzip is not installed (scripts/setup --windows installs it)"; exit 0; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

(cd "$build" && "$cpack" -G ZIP -B "$scratch/package") >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log" >&2
    fail "cpack -G ZIP failed"
}
zips=$(find "$scratch/package" -maxdepth 1 -name '*.zip')
[ "$(printf '%s\n' "$zips" | wc -l)" -eq 1 ] && [ -n "$zips" ] || fail "cpack made no single zip: $zips"
unzip -q "$zips" -d "$scratch/unpacked"
folder=$(find "$scratch/unpacked" -mindepth 1 -maxdepth 1)
[ "$(basename "$folder")" = "$(basename "$zips" .zip)" ] || fail "the zip does not hold one folder named after it"

listing=$(cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
expected="LICENSE Qt6Core.dll README.txt lexitally.exe lexitally.html libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll "
[ "$listing" = "$expected" ] || fail "the zip holds: $listing; expected: $expected"

# A download a user can check: sha256sum -c with the file cpack writes beside the zip.
(cd "$scratch/package" && sha256sum -c --status "$(basename "$zips").sha256") ||
    fail "the checksum file beside the zip does not match it: $(cat "$zips.sha256" 2>&1)"
packed=$(wc -c <"$zips")
[ "$packed" -le 5000000 ] || fail "the zip is $packed bytes, more than 5 MB"
for binary in "$folder"/*.exe "$folder"/*.dll; do
    "$objdump" -t "$binary" | grep -q '^no symbols$' || fail "$(basename "$binary") is not stripped of its symbols"
    ! "$objdump" -h "$binary" | grep -q ' \.debug_' || fail "$(basename "$binary") holds debugging sections"
done

# The README for Windows users is read in Notepad: every line ends in CRLF. It and the manual
# name the program's version and each option that its help lists.
readme=$folder/README.txt
[ "$(tr -cd '\n' <"$readme" | wc -c)" -gt 100 ] || fail "README.txt is missing its text"
[ "$(tr -cd '\n' <"$readme" | wc -c)" = "$(grep -c "$(printf '\r')\$" "$readme")" ] ||
    fail "README.txt has lines that do not end in CRLF"
version=$(cd "$folder" && env -u WINEPATH "$@" lexitally.exe -v)
grep -qF "$version" "$readme" || fail "README.txt does not name the version: $version"
grep -qi '^<!DOCTYPE html>' "$folder/lexitally.html" || fail "lexitally.html is no HTML document"
options=$(cd "$folder" && env -u WINEPATH "$@" lexitally.exe -h | sed -n 's/^  \(-[^ ]*\( -[^ ]*\)*\)  .*/\1/p' |
    tr -d ',' | tr ' ' '\n')
[ "$(printf '%s\n' "$options" | wc -l)" -gt 10 ] || fail "the help lists no options: $options"
for option in $options; do
    grep -qe "$option[ ,]" "$readme" || fail "README.txt does not name the option $option"
    [ "$option" = "-?" ] || grep -qF "<b>$option</b>" "$folder/lexitally.html" ||
        fail "the manual does not name the option $option"
done

# Windows' own DLLs are those of the Wine prefix's system folder.
prefix=
for word in "$@"; do
    case $word in WINEPREFIX=*) prefix=${word#WINEPREFIX=} ;; esac
done
for binary in "$folder"/*.exe "$folder"/*.dll; do
    for dll in $("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        [ -n "$(find "$folder" -maxdepth 1 -iname "$dll")" ] && continue
        case $dll in api-ms-win-*) continue ;; esac # API sets, which Windows resolves itself
        if [ -n "$prefix" ] && [ -z "$(find "$prefix/drive_c/windows/system32" -maxdepth 1 -iname "$dll")" ]; then
            fail "$(basename "$binary") imports $dll, which is neither in the zip nor one of Windows' own"
        fi
    done
done

printf 'b a b\r\nZebra apple, \303\274ber\n' >"$scratch/words.txt"
out=$(cd "$folder" && env -u WINEPATH "$@" lexitally.exe -w ../../words.txt 2>"$scratch/err" | od -An -c | tr -s ' \n' ' ')
expected_out=$(printf 'Zebra (1)\na (1)\nb (2)\n\303\274ber (1)\n' | od -An -c | tr -s ' \n' ' ')
[ "$out" = "$expected_out" ] || fail "lexitally.exe -w from the zip's folder printed:$out; expected:$expected_out; error: $(cat "$scratch/err")"
[ ! -s "$scratch/err" ] || fail "lexitally.exe wrote to standard error: $(cat "$scratch/err")"
echo "the zip $(basename "$zips") runs from its own folder"
