#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; does nothing when all are present.
#   scripts/install-deps.sh [--ci]      --ci adds what only CI's extra stages use
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libgl-dev
    libcurl4-openssl-dev libssl-dev libjpeg62-turbo-dev libsqlite3-dev libgtest-dev
    python3 xvfb xauth binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 desktop-file-utils
)
# Stages that only CI runs: Windows backends under Wine, sanitizers, desktop metadata, tray and nginx tests.
ciPackages=(
    clang-format g++-mingw-w64-x86-64 wine wine64 appstream nginx-light trayer x11-utils clang-14
    libclang-rt-14-dev
)

missing() {
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
updated=false
install() { # [apt-get options...] -- packages...
    local options=()
    while [ "$1" != "--" ]; do options+=("$1"); shift; done
    shift
    [ $# -eq 0 ] && return 0
    echo "Installing: $*"
    if ! $updated; then
        "${sudo[@]}" apt-get update -qq
        updated=true
    fi
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${options[@]}" "$@" >/dev/null
}

mapfile -t need < <(missing "${packages[@]}")
install --no-install-recommends -- "${need[@]}"
if [ "${1:-}" = "--ci" ]; then
    mapfile -t need < <(missing "${ciPackages[@]}")
    install -- "${need[@]}" # Wine wants its recommended fonts and libraries
fi
