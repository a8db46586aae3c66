#!/usr/bin/env bash
# Every benchmark in one run on this machine, each beside its baseline, as bench/README.md records them.
# Takes about 15 minutes; fuzzing is separate (bench/fuzz/run.sh), it wants much longer.
#   bench/run-all.sh [BUILD_DIR]        (default: build-bench, a Release build without tests)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-$PWD/build-bench}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target quorvel-updater quorvel-reg grabber_bench bench_config_list \
    bench_import >/dev/null

echo "== Start-up, memory at rest, idle wake-ups (program vs bare Qt window)"
bench/startup/run.sh "$build" "${STARTUP_RUNS:-5}" "${IDLE_SECONDS:-30}"
echo
echo "== Download throughput and peak memory (grabber vs curl)"
RUNS=${GRABBER_RUNS:-3} bench/grabber/run.sh "$build/bench/grabber/grabber_bench"
echo
echo "== Reading a 10,000-row configuration list"
"$build/bench/config/bench_config_list" 10000 21
echo
echo "== Applying a list to the window"
QT_QPA_PLATFORM=offscreen "$build/bench/config/bench_import" 10000 1000 2>/dev/null
echo
echo "== A million installations against the list's server (bytes of a real check, then the simulation)"
measured=$(mktemp)
bench/fleet/measure.sh > "$measured"
bench/fleet/simulate.py --measured "$measured" --installations 1000000
rm -f "$measured"
echo
echo "== Settings save killed at random moments"
bench/crash/run.sh "${KILLS:-200}" "${PROGRAM_KILLS:-30}"
