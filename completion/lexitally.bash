# bash completion for lexitally: options after a dash, file names otherwise. After "--" every
# word is a file name, even one that starts with a dash.
_lexitally()
{
    local cur=$2 i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            _lexitally_files "$cur"
            return
        fi
    done
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-h --help --help-all -v --version -a --about -c --count
            --history -l --license -w --word' -- "$cur")
    else
        _lexitally_files "$cur"
    fi
}

# Offers the file names that begin with the word being completed, $1 as readline passes it. With
# bash-completion loaded, its helpers read the word themselves and quote as its other commands do.
_lexitally_files()
{
    if declare -F _filedir >/dev/null && declare -F _get_comp_words_by_ref >/dev/null; then
        local cur
        _get_comp_words_by_ref cur
        _filedir
    else
        # One name a line, neither split at blanks nor expanded as a pattern; readline quotes
        # each one it inserts.
        mapfile -t COMPREPLY < <(compgen -f -- "$1")
        compopt -o filenames 2>/dev/null
    fi
}

complete -F _lexitally lexitally
