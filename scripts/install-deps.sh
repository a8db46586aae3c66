#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; does nothing when all are present.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libgl-dev
    libcurl4-openssl-dev libjpeg62-turbo-dev libsqlite3-dev libgtest-dev
    python3 xvfb xauth binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 desktop-file-utils
)
if [ "${1:-}" = "--ci" ]; then
    # Stages that only CI runs: Windows backends under Wine, sanitizers, desktop metadata checks.
    packages+=(clang-format g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 wine wine64
        appstream nginx-light trayer x11-utils clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
