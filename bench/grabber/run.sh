#!/usr/bin/env bash
# Fetches a 256 MiB body from the test server on 127.0.0.1 (plain paths are sent with sendfile) through
# THttpUrlGrabber and through the curl command, and prints both throughputs and the grabber's peak memory.
# Usage: bench/grabber/run.sh [path/to/grabber_bench]   (default: build/bench/grabber/grabber_bench)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bench=${1:-$root/build/bench/grabber/grabber_bench}
runs=${RUNS:-3}
size_mib=256
python=$(command -v /usr/bin/python3 || command -v python3)

[ -x "$bench" ] || { echo "grabber_bench not found at $bench (build the target grabber_bench)" >&2; exit 2; }
command -v curl >/dev/null || { echo "the curl command is needed (apt-get install curl)" >&2; exit 2; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -c $((size_mib * 1048576)) /dev/urandom > "$dir/body.bin"

# The server ends when its stdin closes, that is when this script's coprocess pipe goes away.
coproc SERVER { exec "$python" "$root/tests/server/http_server.py" "$dir" --idle 300; }
read -r port <&"${SERVER[0]}"
url="http://127.0.0.1:$port/body.bin"

best_curl=0
best_grabber=0
peak=0
baseline=0
for ((i = 0; i < runs; i++)); do
    c=$(curl -s -o /dev/null -w '%{speed_download}' "$url")
    c=$(awk -v b="$c" 'BEGIN { printf "%.1f", b / 1048576 }')
    read -r bytes seconds g p base < <("$bench" "$url")
    [ "$bytes" -eq $((size_mib * 1048576)) ] || { echo "grabber got $bytes bytes" >&2; exit 1; }
    echo "run $((i + 1)): curl $c MiB/s, grabber $g MiB/s ($seconds s), grabber peak RSS $p MiB (before start $base MiB)"
    best_curl=$(awk -v a="$best_curl" -v b="$c" 'BEGIN { print (b > a ? b : a) }')
    best_grabber=$(awk -v a="$best_grabber" -v b="$g" 'BEGIN { print (b > a ? b : a) }')
    peak=$(awk -v a="$peak" -v b="$p" 'BEGIN { print (b > a ? b : a) }')
    baseline=$base
done
exec {SERVER[1]}>&-
wait "$SERVER_PID" 2>/dev/null || true

echo "body: $size_mib MiB; best of $runs"
echo "curl:    $best_curl MiB/s"
echo "grabber: $best_grabber MiB/s ($(awk -v g="$best_grabber" -v c="$best_curl" 'BEGIN { printf "%.2f", g / c }') of curl)"
echo "grabber peak RSS: $peak MiB (body $size_mib MiB, process before start $baseline MiB)"
