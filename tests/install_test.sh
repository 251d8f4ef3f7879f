#!/bin/sh
# Installs the build into a scratch prefix and checks what lands where, checks the man page with
# mandoc, renders it and checks that it documents every option of --help, checks the bash, zsh
# and fish completions of options and of file names in those shells, and builds the Debian package
# and checks its fields and contents, and lintian's verdict on it (its hardening tags too, for a
# hardened build) when lintian is installed. A build for another processor is run by the
# emulator whose command follows.
#   install_test.sh BUILD_DIR SOURCE_DIR QT_MAJOR_VERSION hardened|unhardened [EMULATOR...]
set -eu
build=$1
source=$2
qt=$3
hardened=$4
shift 4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/usr" >/dev/null
# zsh's completions go into site-functions under any prefix but /usr.
zsh_completions=share/zsh/site-functions
fish_completions=share/fish/vendor_completions.d
for file in bin/lexitally share/man/man1/lexitally.1.gz share/bash-completion/completions/lexitally \
        "$zsh_completions/_lexitally" "$fish_completions/lexitally.fish" \
        share/doc/lexitally/copyright share/doc/lexitally/changelog.gz; do
    [ -f "$scratch/usr/$file" ] || fail "cmake --install did not install $file"
done
[ "$("$@" "$scratch/usr/bin/lexitally" --version)" = "lexitally 1.0.7" ] || fail "the installed program does not run"
gzip -dc "$scratch/usr/share/man/man1/lexitally.1.gz" | cmp -s - "$source/doc/lexitally.1" \
    || fail "the installed man page is not doc/lexitally.1 compressed"

# zsh and fish complete as they do for a person at a terminal: an interactive shell in a
# pseudo-terminal of zsh's (zpty) is typed the keys of each row, one row at a time, and prints the
# arguments that the command it runs gets, as the function lexitally of its start-up file has it;
# what the terminal showed goes to SCREEN. Both shells load the completions installed above.
#   drive SHELL ROWS SCREEN
command -v zsh >/dev/null || fail "zsh is not installed (scripts/setup installs it)"
command -v fish >/dev/null || fail "fish is not installed (scripts/setup installs it)"
cat >"$scratch/drive.zsh" <<'END'
zmodload zsh/zpty
zpty -b shell "$1"
while IFS= read -r keys; do
    zpty -w -n shell "$keys"$'\r'
    out=
    for i in {1..400}; do
        while zpty -r -t shell chunk; do out+=$chunk; done
        [[ $out == *got:*$'\n'* ]] && break
        sleep 0.05
    done
    out=${out//$'\r'}
    print -r -- "$out" >>"$3"
    if [[ $out == *got:*$'\n'* ]]; then
        print -r -- "${${out##*got: }%%$'\n'*}"
    else
        print -r -- "(no answer in 20 s)"
        zpty -w -n shell $'\C-c'
        sleep 0.5
        while zpty -r -t shell chunk; do :; done
    fi
done <"$2"
zpty -d shell
END
mkdir "$scratch/names" "$scratch/zsh" "$scratch/config" "$scratch/config/fish"
cat >"$scratch/zsh/.zshrc" <<END
fpath=('$scratch/usr/$zsh_completions' \$fpath)
autoload -Uz compinit && compinit -u -D
bindkey '^X' list-choices
lexitally() { printf 'got:'; printf ' [%s]' "\$@"; echo; }
END
cat >"$scratch/config/fish/config.fish" <<END
set fish_complete_path '$scratch/usr/$fish_completions' \$fish_complete_path
function fish_greeting; end
function lexitally; printf 'got:'; printf ' [%s]' \$argv; echo; end
END
drive() {
    sed "s/ *|.*//; s/<TAB>/$(printf '\t')/g; s/<C-X>/$(printf '\030')/g" "$2" >"$scratch/keys"
    (cd "$scratch/names" && env -i PATH="$PATH" HOME="$scratch" TERM=dumb COLUMNS=200 LINES=50 LC_ALL=C.UTF-8 \
        ZDOTDIR="$scratch/zsh" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
        zsh -f "$scratch/drive.zsh" "$1" "$scratch/keys" "$3")
}

# Every option that --help lists is documented in the rendered man page and completed by bash,
# zsh (in the list that <C-X> shows, where a line holds options, " -- " and what they do) and fish
# (as its own `complete -C` lists them).
echo 'lexitally -<C-X>' >"$scratch/list-row"
drive zsh "$scratch/list-row" "$scratch/zsh-screen" >/dev/null
zsh_options=$(sed -n 's/ -- .*//p' "$scratch/zsh-screen" | tr -s ' ' '\n' | grep -- '^-' || true)
fish_options=$(env -i PATH="$PATH" HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
    fish -c "complete -C 'lexitally -'" | cut -f 1)
command -v man >/dev/null || fail "man is not installed (scripts/setup installs man-db)"
# mandoc's checker finds nothing to say about the page's source: its date, macros and lines.
command -v mandoc >/dev/null || fail "mandoc is not installed (scripts/setup installs it)"
lint=$(mandoc -Tlint "$source/doc/lexitally.1" 2>&1) || fail "mandoc -Tlint reports on the man page: $lint"
[ -z "$lint" ] || fail "mandoc -Tlint reports on the man page: $lint"
page=$(MANWIDTH=200 man -l "$scratch/usr/share/man/man1/lexitally.1.gz" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    printf '%s\n' "$page" | grep -q "^$section" || fail "the man page has no $section section"
done
option_section=$(printf '%s\n' "$page" | sed -n '/^OPTIONS/,/^EXIT STATUS/p' | grep -E '^ {7}-')
options=$("$@" "$build/lexitally" --help | grep -oE '^ +-[^ ].*  ' | grep -oE -- '--?[a-z-]+')
[ -n "$options" ] || fail "no options found in --help"
for option in $options; do
    printf '%s\n' "$option_section" | grep -qE -- "(^|[ ,])$option([ ,]|$)" || fail "OPTIONS does not document $option"
    completions=$(bash -c ". '$source/completion/lexitally.bash'; COMP_WORDS=(lexitally -); COMP_CWORD=1; _lexitally lexitally - lexitally; printf '%s\n' \"\${COMPREPLY[@]}\"")
    printf '%s\n' "$completions" | grep -qx -- "$option" || fail "bash does not complete $option"
    printf '%s\n' "$zsh_options" | grep -qx -- "$option" || fail "zsh does not complete $option"
    printf '%s\n' "$fish_options" | grep -qx -- "$option" || fail "fish does not complete $option"
done
for tool in 'wc(1)' 'sort(1)' 'uniq(1)'; do
    printf '%s\n' "$page" | grep -qF "$tool" || fail "SEE ALSO does not name $tool"
done

# File names complete as bash completes them by itself: one candidate a name, whatever its
# characters, and after "--" the names that start with a dash too; with bash-completion's
# helpers loaded and without them. An interactive bash reads the keys of each row, completing at
# <TAB> (or inserting every candidate at <M-*>), and the command it runs prints its arguments.
helpers=/usr/share/bash-completion/bash_completion
[ -f "$helpers" ] || fail "bash-completion is not installed (scripts/setup installs it)"
mkdir "$scratch/names/sub"
(cd "$scratch/names" && touch 'my notes.txt' "it's.txt" 'say "hi".txt' 'star*' starry '[b]racket' bracket ./-dash.txt)
cat >"$scratch/rows" <<'EOF'
lexitally my<TAB>           | [my notes.txt]
lexitally my\ n<TAB>        | [my notes.txt]
lexitally "my n<TAB>        | [my notes.txt]
lexitally it<TAB>           | [it's.txt]
lexitally 'it<TAB>          | [it's.txt]
lexitally say<TAB>          | [say "hi".txt]
lexitally star<M-*>         | [star*] [starry]
lexitally star*<TAB>        | [star*]
lexitally [<TAB>            | [[b]racket]
lexitally br<TAB>           | [bracket]
lexitally su<TAB>x          | [sub/x]
lexitally -d<TAB>           | [-d]
lexitally -- -d<TAB>        | [--] [-dash.txt]
lexitally -w -- -<TAB>      | [-w] [--] [-dash.txt]
lexitally --hi<TAB>         | [--history]
lexitally -- --hi<TAB>      | [--] [--hi]
EOF
tab=$(printf '\t')
esc=$(printf '\033')
expected=$(sed 's/^.*| //' "$scratch/rows")
for loaded in "$helpers" ""; do
    {
        [ -z "$loaded" ] || echo ". '$loaded'"
        echo ". '$source/completion/lexitally.bash'"
        echo "lexitally() { printf 'got:'; printf ' [%s]' \"\$@\"; echo; }"
        sed "s/ *|.*//; s/<TAB>/$tab/g; s/<M-\*>/$esc*/g" "$scratch/rows"
    } >"$scratch/keys"
    got=$(cd "$scratch/names" && env -i PATH="$PATH" HOME="$scratch" TERM=dumb INPUTRC=/dev/null HISTFILE=/dev/null \
        LC_ALL=C.UTF-8 bash --norc --noprofile -i <"$scratch/keys" 2>/dev/null | sed -n 's/^got: //p')
    if [ "$got" != "$expected" ]; then
        printf '%s\n' "$expected" >"$scratch/expected"
        printf '%s\n' "$got" | diff "$scratch/expected" - >&2 || true
        fail "bash completes file names wrongly (above: - expected, + completed)${loaded:+ with bash-completion loaded}"
    fi
done

# zsh and fish complete file names as they complete them for any command, each quoting in its own
# way, and after "--" the names that start with a dash too. zsh expands a pattern at <TAB>; fish
# completes short options together (-w to -wc), so a long one shows that a space follows.
cat >"$scratch/zsh-rows" <<'END'
lexitally my<TAB>           | [my notes.txt]
lexitally my\ n<TAB>        | [my notes.txt]
lexitally "my n<TAB>        | [my notes.txt]
lexitally it<TAB>           | [it's.txt]
lexitally 'it<TAB>'         | [it's.txt]
lexitally say<TAB>          | [say "hi".txt]
lexitally star*<TAB>        | [star*] [starry]
lexitally star\*<TAB>       | [star*]
lexitally \[<TAB>           | [[b]racket]
lexitally br<TAB>           | [bracket]
lexitally su<TAB>x          | [sub/x]
lexitally -d<TAB>           | [-d]
lexitally -- -d<TAB>        | [--] [-dash.txt]
lexitally -w -- -<TAB>      | [-w] [--] [-dash.txt]
lexitally --hi<TAB>         | [--history]
lexitally -w<TAB>x          | [-w] [x]
lexitally -- --hi<TAB>      | [--] [--hi]
END
cat >"$scratch/fish-rows" <<'END'
lexitally my<TAB>           | [my notes.txt]
lexitally my\ n<TAB>        | [my notes.txt]
lexitally "my n<TAB>        | [my notes.txt]
lexitally it<TAB>           | [it's.txt]
lexitally 'it<TAB>          | [it's.txt]
lexitally say<TAB>          | [say "hi".txt]
lexitally star\*<TAB>       | [star*]
lexitally \[<TAB>           | [[b]racket]
lexitally br<TAB>           | [bracket]
lexitally su<TAB>x          | [sub/x]
lexitally -d<TAB>           | [-d]
lexitally -- -d<TAB>        | [--] [-dash.txt]
lexitally -w -- -<TAB>      | [-w] [--] [-dash.txt]
lexitally --hi<TAB>         | [--history]
lexitally --wo<TAB>x        | [--word] [x]
lexitally -- --hi<TAB>      | [--] [--hi]
END
for shell in zsh fish; do
    sed 's/^.*| //' "$scratch/$shell-rows" >"$scratch/expected"
    got=$(drive "$shell" "$scratch/$shell-rows" "$scratch/$shell-screen")
    if [ "$got" != "$(cat "$scratch/expected")" ]; then
        printf '%s\n' "$got" | diff "$scratch/expected" - >&2 || true
        fail "$shell completes file names wrongly (above: - expected, + completed)"
    fi
done

# The Debian package.
command -v dpkg-shlibdeps >/dev/null || { echo "SKIP: dpkg-dev is not installed; no package built"; exit 0; }
(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null) || fail "cpack -G DEB failed"
deb=$(ls "$scratch"/package/lexitally_*.deb)
[ "$(dpkg-deb -f "$deb" Version)" = "1.0.7" ] || fail "the package version is not 1.0.7"
# The package depends on the Qt Core library of the build it was made from.
case $qt in
    5) qt_core=libqt5core5a ;;
    6) qt_core=libqt6core6 ;;
    *) fail "unknown Qt major version '$qt'" ;;
esac
dpkg-deb -f "$deb" Depends | grep -qE "(^|, )$qt_core( |,|$)" || fail "the package does not depend on $qt_core"
other=$([ "$qt" = 5 ] && echo libqt6core6 || echo libqt5core5a)
dpkg-deb -f "$deb" Depends | grep -q "$other" && fail "the package depends on $other as well"
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/lexitally ./usr/share/man/man1/lexitally.1.gz ./usr/share/bash-completion/completions/lexitally \
        ./usr/share/zsh/vendor-completions/_lexitally ./usr/share/fish/vendor_completions.d/lexitally.fish \
        ./usr/share/doc/lexitally/copyright ./usr/share/doc/lexitally/changelog.gz; do
    printf '%s\n' "$contents" | grep -qF " $file" || fail "the package does not hold $file"
done

# The attribution in the package is the program's own, from src/identity.h.
identity() { sed -n "s/^inline constexpr char $1\[\] = \"\(.*\)\";$/\1/p" "$source/src/identity.h"; }
maintainer="$(identity rightsHolder) <$(identity contact)>"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "the package's Maintainer is not $maintainer"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "the package has no extended description"
dpkg-deb -x "$deb" "$scratch/unpacked"
doc=$scratch/unpacked/usr/share/doc/lexitally
[ "$(head -n 1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
    || fail "the copyright file is not in the machine-readable format"
grep -qx "Copyright: $(identity rightsYears) $(identity rightsHolder)" "$doc/copyright" \
    || fail "the copyright file does not name $(identity rightsYears) $(identity rightsHolder)"
grep -qx "License: GPL-3" "$doc/copyright" || fail "the copyright file does not name the GPL-3"
# The sort, which follows libstdc++'s, has a stanza of its own with that library's holder and licence.
sort_stanza=$(sed -n '/^Files: src\/counting\/base\/introsort.h$/,/^$/p' "$doc/copyright")
printf '%s\n' "$sort_stanza" | grep -qx 'Copyright: [0-9-]* Free Software Foundation, Inc\.' \
    || fail "the copyright file does not give src/counting/base/introsort.h to the Free Software Foundation"
printf '%s\n' "$sort_stanza" | grep -qx 'License: GPL-3+ with GCC-Runtime-3.1 exception' \
    || fail "the copyright file does not put src/counting/base/introsort.h under the GPL-3+ with the GCC Runtime Library Exception"

# The changelog, as Debian's parser reads it, holds every version of the history, newest first,
# each dated later than the one below it and signed by the maintainer.
gzip -dc "$doc/changelog.gz" >"$scratch/changelog"
entries=$(dpkg-parsechangelog -l "$scratch/changelog" --all --format rfc822) || fail "dpkg-parsechangelog cannot read the changelog"
history_versions=$(tr -d '\r' <"$source/txt/CHANGELOG" | sed -n 's/^Version //p')
[ "$(printf '%s\n' "$entries" | sed -n 's/^Version: //p')" = "$history_versions" ] \
    || fail "the changelog's versions are not those of txt/CHANGELOG"
stamps=$(printf '%s\n' "$entries" | sed -n 's/^Timestamp: //p')
[ "$(printf '%s\n' "$stamps" | sort -rnu)" = "$stamps" ] || fail "the changelog's dates do not fall from the top down"
[ "$(printf '%s\n' "$entries" | grep -c "^Maintainer: $maintainer$")" -eq "$(printf '%s\n' "$history_versions" | wc -l)" ] \
    || fail "the changelog's entries are not all signed by $maintainer"

# lintian, Debian's package checker, finds no error.
if command -v lintian >/dev/null; then
    lintian_status=0
    verdict=$(lintian "$deb" 2>&1) || lintian_status=$?
    printf '%s\n' "$verdict" | grep -v '^running with root privileges' || true
    ! printf '%s\n' "$verdict" | grep -q '^E: ' || fail "lintian reports errors on the package"
    # Debian's hardening, which release builds get (the sanitizer builds do not), and no override
    # left that nothing needs.
    if [ "$hardened" = hardened ]; then
        informed=$(lintian -I "$deb" 2>&1) || true
        hardening=$(printf '%s\n' "$informed" | grep -E ': (hardening-[a-z-]+|unused-override)' || true)
        [ -z "$hardening" ] || fail "lintian -I reports on the package: $hardening"
    fi
    [ "$lintian_status" -eq 0 ] || fail "lintian failed with status $lintian_status"

    # lintian reads a machine-readable copyright file through (its stanzas, that a licence named
    # has its text, that each pattern matches a file of the source) only in a source package: the
    # repository's files, with the package's copyright file and changelog in debian/, are made one,
    # and its copyright checks must find nothing at all.
    if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        tree=$scratch/source/lexitally-1.0.7
        mkdir -p "$tree/debian/source"
        (cd "$source" && git ls-files -z | xargs -0 cp --parents -t "$tree")
        cp "$doc/copyright" "$tree/debian/copyright"
        cp "$scratch/changelog" "$tree/debian/changelog"
        echo '3.0 (native)' >"$tree/debian/source/format"
        printf 'Source: lexitally\nMaintainer: %s\n\nPackage: lexitally\nArchitecture: any\nDescription: %s\n' \
            "$maintainer" "$(dpkg-deb -f "$deb" Description | head -n 1)" >"$tree/debian/control"
        (cd "$scratch/source" && dpkg-source -b lexitally-1.0.7 >/dev/null 2>&1) || fail "dpkg-source could not make the source package"
        verdict=$(lintian -I -E --pedantic -C debian/copyright,debian/copyright/dep5 "$scratch"/source/lexitally_*.dsc 2>&1) \
            || fail "lintian failed on the source package: $verdict"
        verdict=$(printf '%s\n' "$verdict" | grep -v '^running with root privileges' || true)
        [ -z "$verdict" ] || fail "lintian reports on the copyright file: $verdict"
    else
        echo "not a git checkout: the copyright file was not checked against the sources by lintian"
    fi
else
    echo "lintian is not installed (scripts/setup installs it); the package was not checked by it"
fi
echo "install, man page, completion and package: all checks passed"
