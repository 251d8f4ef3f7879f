#!/bin/sh
# Writes txt/LICENSE from the GNU GPL version 3 text that every Debian machine ships. Run it once
# after changing the attribution in src/identity.h; the result is committed, so building does not
# need the published text.
set -eu
gpl=${1:-/usr/share/common-licenses/GPL-3}
out=$(dirname "$0")/LICENSE
{
    printf '%s\n' \
        'lexitally Copyright (C) 2026 The lexitally authors' \
        'https://lexitally.example.org/' \
        'lexitally@example.org' \
        '' \
        'lexitally is free software: you can redistribute it and/or modify it' \
        'under the terms of the GNU General Public License version 3 as published' \
        'by the Free Software Foundation.' \
        '' \
        'This program is distributed in the hope that it will be useful,' \
        'but WITHOUT ANY WARRANTY; without even the implied warranty of' \
        'MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the' \
        'GNU General Public License for more details.' \
        '' \
        ''
    # The terms, from the title to their end, without the publisher's notice line and with each
    # line's leading blanks removed.
    sed -n '/GNU GENERAL PUBLIC LICENSE/,/END OF TERMS AND CONDITIONS/p' "$gpl" \
        | grep -v '^ *Copyright (C) 2007 Free Software Foundation' \
        | sed 's/^[[:blank:]]*//'
    printf '%s\n' '' '' '   '
} | sed 's/$/\r/' >"$out"
