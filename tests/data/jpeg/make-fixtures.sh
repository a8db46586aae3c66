#!/bin/sh
# Regenerates the JPEG test pictures. Needs ImageMagick's convert and a C compiler with libjpeg.
# Every colour picture shows four patches: red top left, green top right, blue bottom left, white bottom right.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

quadrants() { # WIDTH HEIGHT OUTPUT
    w=$(($1 / 2)); h=$(($2 / 2))
    convert \( -size ${w}x$h xc:'#ff0000' xc:'#00ff00' +append \) \
            \( -size ${w}x$h xc:'#0000ff' xc:'#ffffff' +append \) -append "$3"
}

quadrants 200 150 "$tmp/q200.ppm"
quadrants 64 64 "$tmp/q64.ppm"

convert "$tmp/q200.ppm" -strip -quality 90 -interlace none baseline_200x150.jpg
convert "$tmp/q64.ppm" -strip -quality 90 -interlace Plane progressive_64x64.jpg
# Greyscale: black left half, white right half.
convert -size 32x64 xc:black xc:white +append -strip -colorspace Gray -type Grayscale -quality 90 grey_64x64.jpg
# ImageMagick writes CMYK the Adobe way: inverted ink and an Adobe marker.
convert "$tmp/q64.ppm" -strip -colorspace CMYK -quality 95 cmyk_adobe_64x64.jpg
cc -O2 -o "$tmp/cmyk_plain" cmyk_plain.c -ljpeg
"$tmp/cmyk_plain" cmyk_plain_64x64.jpg
convert "$tmp/q64.ppm" picture_64x64.png

size=$(wc -c < baseline_200x150.jpg)
head -c $((size / 2)) baseline_200x150.jpg > truncated.jpg
printf 'GIF89a, or rather: nothing a picture decoder would accept.\n' > garbage.bin

# Restart markers after every MCU row; the second file has its first marker misnumbered.
cc -O2 -o "$tmp/restart" restart.c -ljpeg
"$tmp/restart" restart_64x64.jpg resync_64x64.jpg
# Harmless oddities every viewer shows: three stray bytes before the DQT marker, and JFIF revision 2.01.
{ head -c 20 baseline_200x150.jpg; printf '\000\000\000'; tail -c +21 baseline_200x150.jpg; } > extraneous_bytes_200x150.jpg
{ head -c 11 baseline_200x150.jpg; printf '\002\001'; tail -c +14 baseline_200x150.jpg; } > jfif_201_200x150.jpg
