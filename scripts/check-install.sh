#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what was installed: the files, the desktop entry
# and metadata, and that the installed program works from there. It does not link libcurl (loaded by the
# first download), and it runs the demo's update check (scripts/check-demo.sh).
#   scripts/check-install.sh [BUILD_DIR]      (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/quorvel-updater bin/quorvel-reg bin/quorvel-publish share/applications/quorvel-updater.desktop \
    share/icons/hicolor/scalable/apps/quorvel-updater.svg share/icons/hicolor/48x48/apps/quorvel-updater.png \
    share/man/man1/quorvel-updater.1.gz share/man/man1/quorvel-reg.1.gz \
    share/man/man1/quorvel-publish.1.gz; do
    [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
desktop-file-validate "$prefix"/share/applications/*.desktop
appstreamcli validate --no-net "$prefix"/share/metainfo/*.xml

if readelf -d "$prefix/bin/quorvel-updater" | grep -E 'NEEDED.*(libcurl|libcrypto)'; then
    echo "the installed program links a library it should load on the first download"
    exit 1
fi

scripts/check-demo.sh "$prefix/bin"
