#!/usr/bin/env bash
# Builds the Debian package, quorvel-updater_<version>_amd64.deb, with CPack and checks it with lintian:
#   scripts/build-deb.sh [BUILD_DIR]
# BUILD_DIR defaults to build-deb, configured here without tests and benchmarks; an existing build (CI passes
# scripts/test.sh's build) is brought up to date and packaged as it is. The package lands in BUILD_DIR and its
# path is the last line printed. Installs what it needs first (scripts/install-deps.sh --packaging).
# scripts/check-deb.sh then installs, runs and removes it in a throwaway Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
scripts/install-deps.sh --packaging
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\{0,1\}\([^")]*\).*/\1/p' "$build/CPackConfig.cmake")
logged=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [ "$logged" != "$version" ]; then
    echo "build-deb.sh: packaging/debian/changelog ends at $logged, the program is $version: add an entry" >&2
    exit 1
fi
rm -f "$build"/quorvel-updater_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/quorvel-updater_*_amd64.deb)
# Errors fail the build; every warning lintian can show is one this package has answered (README).
lintian --fail-on error,warning --display-info "$deb"
echo "$(realpath "$deb")"
