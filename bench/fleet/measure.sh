#!/usr/bin/env bash
# The bytes one update check moves, measured against the project's test server on 127.0.0.1 serving the
# demo's list signed with a throw-away key: the list and its signature fetched in full, then again with
# the validators of the first answers (If-None-Match, If-Modified-Since), which the server answers with
# 304. Counts what crosses the wire above TCP: request, response headers and body.
# Prints two lines the simulation reads (simulate.py --measured FILE):
#   full <bytes of a check that downloads both> <of which body>
#   notmodified <bytes of a check answered 304 twice> <of which body>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
python=$(command -v /usr/bin/python3 || command -v python3)
command -v curl >/dev/null || { echo "the curl command is needed (apt-get install curl)" >&2; exit 2; }
command -v minisign >/dev/null || { echo "the minisign command is needed (apt-get install minisign)" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/var/tmp}/fleet-measure.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/www/quorvelupdater"
cp "$root/demo/quorvelupdater/Quorvel.txt" "$dir/www/quorvelupdater/"
minisign -G -W -p "$dir/key.pub" -s "$dir/key.sec" >/dev/null
minisign -S -s "$dir/key.sec" -m "$dir/www/quorvelupdater/Quorvel.txt" >/dev/null

coproc SERVER { exec "$python" "$root/tests/server/http_server.py" "$dir/www" --idle 60; }
read -r port <&"${SERVER[0]}"
base="http://127.0.0.1:$port/quorvelupdater"

# One request: prints "request headers body status" in bytes, and keeps the answer's headers in $2.
fetch() {
    curl -s -o /dev/null -D "$2" -w '%{size_request} %{size_header} %{size_download} %{http_code}\n' \
        "${@:3}" "$base/$1"
}
header() { awk -v n="$1" 'BEGIN { IGNORECASE = 1 } tolower($1) == tolower(n) ":" { sub(/^[^:]*: */, ""); sub(/\r$/, ""); print }' "$2"; }

total_full=0 body_full=0 total_304=0 body_304=0
for file in Quorvel.txt Quorvel.txt.minisig; do
    read -r req hdr body code < <(fetch "$file" "$dir/h")
    [ "$code" = 200 ] || { echo "measure.sh: $file answered $code" >&2; exit 1; }
    total_full=$((total_full + req + hdr + body)) body_full=$((body_full + body))
    etag=$(header ETag "$dir/h") date=$(header Last-Modified "$dir/h")
    read -r req hdr body code < <(fetch "$file" "$dir/h2" -H "If-None-Match: $etag" -H "If-Modified-Since: $date")
    [ "$code" = 304 ] || { echo "measure.sh: $file with its validators answered $code, not 304" >&2; exit 1; }
    total_304=$((total_304 + req + hdr + body)) body_304=$((body_304 + body))
done
echo "full $total_full $body_full"
echo "notmodified $total_304 $body_304"

# Time of a check, both ways (list and signature over one connection, as the program fetches them): best and
# median of RUNS (default 20), in milliseconds. Written to stderr, so that the two lines above stay the
# simulation's input.
runs=${RUNS:-20}
list_etag=$(curl -s -D - -o /dev/null "$base/Quorvel.txt" | awk 'tolower($1) == "etag:" { sub(/\r$/, ""); print $2 }')
sig_etag=$(curl -s -D - -o /dev/null "$base/Quorvel.txt.minisig" | awk 'tolower($1) == "etag:" { sub(/\r$/, ""); print $2 }')
check() {
    curl -s -o /dev/null -w '%{time_total}\n' "$@"
}
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "best %.2f ms, median %.2f ms", v[1] * 1000, (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) * 1000 }'; }
full_times() {
    for ((i = 0; i < runs; i++)); do
        check "$base/Quorvel.txt" --next "$base/Quorvel.txt.minisig" | awk '{ s += $1 } END { print s }'
    done
}
cond_times() {
    for ((i = 0; i < runs; i++)); do
        check -H "If-None-Match: $list_etag" "$base/Quorvel.txt" --next -H "If-None-Match: $sig_etag" \
            "$base/Quorvel.txt.minisig" | awk '{ s += $1 } END { print s }'
    done
}
echo "check, full: $(full_times | stats); answered 304: $(cond_times | stats) ($runs runs, curl)" >&2
