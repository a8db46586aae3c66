#!/usr/bin/env bash
# Builds everything and runs the whole test suite; exits non-zero when a test fails or is skipped (every
# tool a test needs is installed first, so a skip means something is missing that should not be).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
log=build/ctest-output.txt
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" 2>&1 | tee "$log" || status=$?
# Run by an ordinary user, the tests listed in tests/needs-root.txt skip themselves (they make files of another
# user); any other skip means a tool is missing.
allowed=/dev/null
[ "$(id -u)" -ne 0 ] && allowed=tests/needs-root.txt
skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" | grep -vxF -f "$allowed" || true)
if [ -n "$skipped" ]; then
    echo "Skipped tests (each names what it is missing):"
    echo "$skipped"
    exit 1
fi
exit "$status"
