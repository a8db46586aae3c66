#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole test
# suite there: memory errors, leaks and undefined behaviour fail the run. Build folder: $QUORVEL_ASAN_BUILD, else
# build-asan. Leaks inside system libraries are suppressed by scripts/lsan.supp; ours never are.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QUORVEL_ASAN_BUILD:-$root/build-asan}
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

# -O1 keeps the instrumented tests fast enough for CI while the stack traces stay readable.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="-O1" -DCMAKE_CXX_FLAGS="-O1" \
    -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"

# No strict_string_checks: libxkbcommon-x11 legitimately hands strndup a buffer without a terminator.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$jobs"
