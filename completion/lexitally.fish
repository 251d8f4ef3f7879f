# fish completion for lexitally: options after a dash, file names otherwise. After "--" every word
# is a file name, even one that starts with a dash.

# Whether the word being completed is a file name: it does not start with a dash, or a "--" stands
# before it.
function __lexitally_completes_file
    string match -q -- '-*' (commandline -ct); or return 0
    contains -- -- (commandline -opc)[2..]
end

complete -c lexitally -f
complete -c lexitally -n __lexitally_completes_file -F
complete -c lexitally -s h -l help -d 'Print the help text'
complete -c lexitally -l help-all -d 'Print the help text with the options of the Qt library'
complete -c lexitally -s v -l version -d 'Print the program name and version'
complete -c lexitally -s a -l about -d 'Print the system it runs on and the Qt version'
complete -c lexitally -s c -l count -d 'Print the count summary: words (unique words)'
complete -c lexitally -l history -d 'Print the version history'
complete -c lexitally -s l -l license -d 'Print the licence'
complete -c lexitally -s w -l word -d 'Print the alphabetical listing instead of the ranked one'
