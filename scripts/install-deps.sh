#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need; does nothing when all are present.
#   scripts/install-deps.sh [--tests | --windows | --packaging | --ci]
#     (none)       what the program and the demo need
#     --tests      adds every tool a test runs (scripts/test.sh passes it; no test is skipped for want of one)
#     --windows    adds the tests' tools and what the Windows build needs (scripts/build-windows.sh passes it)
#     --packaging  adds what making and checking the packages needs (scripts/build-deb.sh passes it; the
#                  Windows setup's check runs in the Windows stage, with --windows)
#     --ci         adds what only CI's extra stages use (formatting, Windows build, packages, sanitizers) too
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libgl-dev
    libcurl4-openssl-dev libssl-dev libjpeg62-turbo-dev libsqlite3-dev libsodium-dev libgtest-dev
    python3 minisign xvfb xauth openssl
)
# Tools the tests run: PE fixtures (mingw binutils), desktop files (desktop-file-utils, appstream, gio),
# the tray: the old XEmbed kind (trayer, x11-utils) and today's StatusNotifierItem on a session bus with a
# notification server (dbus-daemon, the watcher and a standalone tray, dunst; dbus-x11, as on any desktop,
# lets Qt start a bus of its own), the demo folder behind a real web server (nginx-light).
testPackages=(
    binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 desktop-file-utils appstream libglib2.0-bin
    trayer x11-utils nginx-light
    dbus-daemon dbus-x11 haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils dunst
)
# The tests of the Windows tools under Wine run a real Wine and a Windows program built by mingw-w64's
# compiler; Wine wants its recommended fonts and libraries.
winePackages=(wine wine64 gcc-mingw-w64-x86-64-win32)
# The Windows build (scripts/build-windows.sh): the posix-thread mingw-w64 compilers, Ninja, and what
# scripts/windows-deps.sh needs to build the libraries from Debian's sources, and NSIS for the setup.
windowsPackages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix ninja-build nasm dpkg-dev xdotool fonts-dejavu-core nsis
)
# Stages that only CI runs: formatting, sanitizers, and the Windows build.
ciPackages=(
    clang-format clang-14 libclang-rt-14-dev
)
# The packages: the Debian package (CPack finds the programs with file, dpkg-shlibdeps their dependencies),
# checked by lintian and in a debootstrap root kept as a zstd tarball; the Windows setup made by NSIS.
packagingPackages=(dpkg-dev file lintian debootstrap zstd nsis)

missing() {
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}

# sudo passes no variables on unless named on its command line; env does the same for root.
sudo=(env)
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
    "${sudo[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "$@" >/dev/null
}

mapfile -t need < <(missing "${packages[@]}")
install --no-install-recommends -- "${need[@]}"
if [ -n "${1:-}" ] && [ "$1" != "--packaging" ]; then
    mapfile -t need < <(missing "${testPackages[@]}")
    install --no-install-recommends -- "${need[@]}"
    mapfile -t need < <(missing "${winePackages[@]}")
    install -- "${need[@]}"
fi
if [ "${1:-}" = "--windows" ] || [ "${1:-}" = "--ci" ]; then
    mapfile -t need < <(missing "${windowsPackages[@]}")
    install -- "${need[@]}"
fi
if [ "${1:-}" = "--ci" ]; then
    mapfile -t need < <(missing "${ciPackages[@]}")
    install -- "${need[@]}"
fi
if [ "${1:-}" = "--packaging" ] || [ "${1:-}" = "--ci" ]; then
    mapfile -t need < <(missing "${packagingPackages[@]}")
    install --no-install-recommends -- "${need[@]}"
fi
