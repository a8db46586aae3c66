#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for up to SECONDS and at most $FUZZ_RUNS executions
# (default 10 million), $FUZZ_PARALLEL targets at a time (default 2), niced by $FUZZ_NICE (default 10) so that
# builds keep the processor. Seeds come from the tests' fixtures, the demo and bench/fuzz/seeds; each target's
# growing corpus stays in the build folder between runs.
#   bench/fuzz/run.sh SECONDS [TARGET...]        e.g. bench/fuzz/run.sh 600 fuzz_jpeg
# A crash leaves its input as build-fuzz/artifacts/<target>/crash-* and makes the script exit non-zero; the
# last lines of each log (build-fuzz/logs/<target>.log) give executions, coverage (cov) and features (ft).
# Needs clang-14 and libclang-rt-14-dev; minisign for the signature seeds.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
seconds=${1:?usage: bench/fuzz/run.sh SECONDS [TARGET...]}
shift
build=${FUZZ_BUILD:-$root/build-fuzz}
runs=${FUZZ_RUNS:-10000000}
parallel=${FUZZ_PARALLEL:-2}
all=(fuzz_config_list fuzz_pe_version fuzz_elf_version fuzz_jpeg fuzz_reg_file fuzz_version fuzz_wine_reg_file
    fuzz_list_signature fuzz_settings fuzz_utf)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON \
    -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target quorvel_fuzzers fuzz_elf_seed

seedsOf() {
    local dir=$build/seeds/$1
    rm -rf "$dir"
    mkdir -p "$dir"
    case $1 in
    fuzz_config_list) cp "$root"/tests/data/config/* "$root"/demo/quorvelupdater/*.txt "$dir"/ ;;
    fuzz_pe_version)
        cp "$root"/demo/pe/*.exe "$dir"/
        # The fixtures with version resources that the normal build makes from tests/platform/fixtures.
        local n=0
        for f in "$root"/build*/tests/platform/fixtures/*.exe; do
            [ -f "$f" ] && cp "$f" "$dir/fixture$((n++))-$(basename "$f")"
        done
        ;;
    fuzz_elf_version)
        cp "$build/bench/fuzz/fuzz_elf_seed" "$dir"/note
        # The same executable without section headers: the reader must then find the note by program header.
        python3 - "$dir"/note "$dir"/note_no_sections <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[0x28:0x30] = b'\0' * 8  # e_shoff
data[0x3c:0x40] = b'\0' * 4  # e_shnum, e_shstrndx
open(sys.argv[2], 'wb').write(data)
PY
        ;;
    fuzz_jpeg) cp "$root"/tests/data/jpeg/*.jpg "$root"/tests/data/jpeg/garbage.bin "$dir"/ ;;
    fuzz_reg_file) cp "$root"/bench/fuzz/seeds/reg_file/* "$dir"/ ;;
    fuzz_wine_reg_file) cp "$root"/bench/fuzz/seeds/wine_reg_file/* "$dir"/ ;;
    fuzz_version)
        cp "$root"/bench/fuzz/seeds/version/* "$dir"/
        # Every version cell of the demo list.
        local i=0
        while IFS='|' read -r _ _ version _; do
            printf '%s' "$version" >"$dir/demo$((i++))"
        done <"$root/demo/quorvelupdater/Quorvel.txt"
        ;;
    fuzz_list_signature)
        # Signatures of the demo list in both forms by a key made for the run, and that key's file.
        local keys
        keys=$(mktemp -d)
        minisign -G -W -p "$keys/k.pub" -s "$keys/k.key" >/dev/null
        cp "$root/demo/quorvelupdater/Quorvel.txt" "$keys/list"
        minisign -S -s "$keys/k.key" -m "$keys/list" -x "$dir/prehashed" >/dev/null
        minisign -S -l -s "$keys/k.key" -m "$keys/list" -x "$dir/legacy" >/dev/null
        cp "$keys/k.pub" "$dir/public_key"
        rm -rf "$keys"
        ;;
    fuzz_settings) ;; # the values are read from the fuzzer's own bytes, no file format to seed
    fuzz_utf) cp "$root"/bench/fuzz/seeds/utf/* "$dir"/ ;;
    esac
}

fuzzOne() {
    local target=$1
    seedsOf "$target"
    mkdir -p "$build/corpus/$target" "$build/artifacts/$target" "$build/logs"
    # The corpus folder comes first: libFuzzer writes new inputs there, the seeds stay untouched.
    local rc=0
    # The list's bounds (8,193 lines, a line of 4,097 characters) all fit in 16 KiB. A .reg file's paths
    # do not depend on its length beyond a few KiB, and longer inputs only slow the run down.
    local maxLen=65536
    case $target in fuzz_config_list | fuzz_reg_file) maxLen=16384 ;; esac
    # user.reg's memory must follow its size: deep or wide keys in 64 KiB that took more than this would be
    # a square, not a line.
    local rssLimit=2048
    case $target in fuzz_wine_reg_file) rssLimit=512 ;; esac
    # Without allocation stacks and with a small quarantine AddressSanitizer still finds every bad access,
    # at three times the speed; run a finding again with ASAN_OPTIONS= for the stacks of its allocation.
    (cd "$build/artifacts/$target" &&
        ASAN_OPTIONS=${ASAN_OPTIONS-malloc_context_size=0:quarantine_size_mb=16:max_malloc_fill_size=0} \
        nice -n "${FUZZ_NICE:-10}" "$build/bench/fuzz/$target" -max_total_time="$seconds" -runs="$runs" \
        -max_len=$maxLen -rss_limit_mb=$rssLimit -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target/" "$build/corpus/$target" "$build/seeds/$target") \
        >"$build/logs/$target.log" 2>&1 || rc=$?
    echo $rc >"$build/logs/$target.rc"
}

summary() {
    local target=$1 log=$build/logs/$1.log
    local execs cov ft
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
    printf '%-18s executions %-10s cov %-6s ft %-6s %s\n' "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$2"
}

status=0
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
        wait -n || true
    done
    echo "Fuzzing $target for up to ${seconds}s or $runs executions"
    fuzzOne "$target" &
done
wait
for target in "${targets[@]}"; do
    if [ "$(cat "$build/logs/$target.rc")" = 0 ]; then
        summary "$target" "no finding"
    else
        summary "$target" "FINDING: $(ls "$build/artifacts/$target" | head -3 | tr '\n' ' ')"
        status=1
    fi
done
exit $status
