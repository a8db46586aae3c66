#!/bin/sh
# Renders the module pictures the demo server offers: the program's own artwork for the twelve catalogue
# modules, art/*.svg for the modules the list adds. 128 x 128 JPEG on white (JPEG has no transparency).
set -eu
cd "$(dirname "$0")"
command -v rsvg-convert > /dev/null || { echo "make-pictures.sh: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for svg in ../resources/modules/*.svg art/*.svg; do
    name=$(basename "$svg" .svg)
    [ "$name" = none ] && continue
    rsvg-convert -w 128 -h 128 -b white "$svg" -o "$tmp/$name.png"
    convert "$tmp/$name.png" -strip -sampling-factor 4:2:0 -quality 90 "pics/$name.jpg"
done
