#!/bin/sh
# Remakes win/lexitally.ico from win/lexitally.svg: six images, 256 to 16 pixels, 32 bits per
# pixel. The .ico is committed, so a build never runs this; run it after changing the drawing.
# Needs rsvg-convert (Debian's librsvg2-bin) and icotool (icoutils).
set -eu
cd "$(dirname "$0")"
for tool in rsvg-convert icotool; do
    command -v "$tool" >/dev/null || { echo "make-icon.sh: $tool is missing (apt-get install librsvg2-bin icoutils)" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The 256-pixel image is stored as PNG, as Windows has read it since Vista; the others as
# bitmaps, which every reader of icons understands.
rsvg-convert --width 256 --height 256 --format png lexitally.svg >"$scratch/256.png"
bitmaps=
for size in 128 64 48 32 16; do
    rsvg-convert --width "$size" --height "$size" --format png lexitally.svg >"$scratch/$size.png"
    bitmaps="$bitmaps $scratch/$size.png"
done
# shellcheck disable=SC2086 # the list of file names is split on purpose
icotool --create --bit-depth=32 --output=lexitally.ico --raw="$scratch/256.png" $bitmaps
icotool --list lexitally.ico
