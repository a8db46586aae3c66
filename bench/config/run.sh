#!/bin/sh
# Builds the configuration-list benchmark in Release and runs it.
#   bench/config/run.sh [BUILD_DIR] [ROWS] [RUNS]     (default build folder: build-bench)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
shift $(($# > 0 ? 1 : 0))
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCH=ON -DQUORVEL_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j2 --target bench_config_list > /dev/null
"$build/bench/config/bench_config_list" "$@"
