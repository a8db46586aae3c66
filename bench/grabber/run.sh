#!/usr/bin/env bash
# Download benchmarks, each beside its baseline in the same run:
#  1. a 2 GiB installer from the test server on 127.0.0.1 into a file: THttpUrlGrabber (file written and
#     hashed as it arrives, then moved to its name) against `curl -o FILE` followed by `sha256sum FILE`
#     (the same work) and against `curl -o FILE` alone, into the same folder; best and median;
#  2. the same installer cut once at 40 %: bytes the server sent, and the SHA-256 of the file;
#  3. an update check's 51 addresses (a list and 50 pictures) from nginx over https with a test
#     certificate: the grabber against `curl` fetching them over one connection, and connections opened;
#     timed twice: the transfers alone (libcurl already loaded for the grabber, curl's own transfer times)
#     and each whole command from exec to exit; and the longest the grabber held up the thread that owns
#     it (the GUI thread in the program), from its first download on, which loads libcurl.
# Usage: bench/grabber/run.sh [path/to/grabber_bench] [path/to/old/grabber_bench]
#   The second, optional, is a grabber_bench built before this grabber kept its connection; it is run in
#   3. only, without --warm. SIZE_MIB (default 2048), FILE_RUNS (for 1., default 5) and RUNS (for 3.,
#   default 10) bound the run; the best of the runs is taken (for 1. the median too). On a virtual machine writing 2 GiB into the
#   page cache varies by half from one run to the next, and 51 small transfers by a third: the more runs,
#   the steadier the best.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bench=${1:-$root/build/bench/grabber/grabber_bench}
old=${2:-}
runs=${RUNS:-10}
file_runs=${FILE_RUNS:-5}
size_mib=${SIZE_MIB:-2048}
python=$(command -v /usr/bin/python3 || command -v python3)
nginx=$(command -v nginx || echo /usr/sbin/nginx)

[ -x "$bench" ] || { echo "grabber_bench not found at $bench (build the target grabber_bench)" >&2; exit 2; }
command -v curl >/dev/null || { echo "the curl command is needed (apt-get install curl)" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/var/tmp}/grabber-bench.XXXXXX")
nginx_pid=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/www" "$dir/out"
size=$((size_mib * 1048576))
head -c "$size" /dev/urandom > "$dir/www/installer.bin"
want=$(sha256sum "$dir/www/installer.bin" | cut -d' ' -f1)

coproc SERVER { exec "$python" "$root/tests/server/http_server.py" "$dir/www" --idle 600; }
server_pid=$SERVER_PID # bash unsets SERVER_PID once the server has ended
read -r port <&"${SERVER[0]}"
base="http://127.0.0.1:$port"
sent() { curl -s "$base/stats" | awk '{ print $6 }'; }
rss_of() { awk -v p="$1" -v b="$2" 'BEGIN { printf "%.1f", p - b }'; }

echo "== 1. $size_mib MiB installer from loopback into a file (best and median of $file_runs)"
# The grabber hashes as it writes; curl -o followed by sha256sum of the file is the same work, curl -o alone
# the transfer without it.
mibs() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1048576 }'; }
now() { date +%s.%N; }
curls=() pairs=() grabbers=() worst_rss=0
for ((i = 1; i <= file_runs; i++)); do
    # Each starts with nothing of the other's left to write back.
    rm -f "$dir/out/"*
    sync
    start=$(now)
    c=$(curl -s -o "$dir/out/curl.bin" -w '%{speed_download}' "$base/installer.bin")
    d=$(sha256sum "$dir/out/curl.bin" | cut -d' ' -f1)
    end=$(now)
    [ "$d" = "$want" ] || { echo "curl: wrong digest $d" >&2; exit 1; }
    c=$(awk -v b="$c" 'BEGIN { printf "%.1f", b / 1048576 }')
    p=$(mibs "$size" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    rm -f "$dir/out/"*
    sync
    read -r bytes seconds g peak before digest _ < <("$bench" --file "$dir/out" "$base/installer.bin")
    [ "$bytes" -eq "$size" ] && [ "$digest" = "$want" ] || { echo "grabber: $bytes bytes, $digest" >&2; exit 1; }
    extra=$(rss_of "$peak" "$before")
    echo "run $i: curl -o $c MiB/s; curl -o + sha256sum $p MiB/s; grabber $g MiB/s ($seconds s); grabber peak RSS $peak MiB, $extra above $before before"
    curls+=("$c") pairs+=("$p") grabbers+=("$g")
    worst_rss=$(awk -v a="$worst_rss" -v b="$extra" 'BEGIN { print (b > a ? b : a) }')
done
best() { printf '%s\n' "$@" | sort -g | tail -n 1; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
bc=$(best "${curls[@]}") mc=$(median "${curls[@]}")
bp=$(best "${pairs[@]}") mp=$(median "${pairs[@]}")
bg=$(best "${grabbers[@]}") mg=$(median "${grabbers[@]}")
echo "curl -o:             best $bc MiB/s, median $mc"
echo "curl -o + sha256sum: best $bp MiB/s, median $mp"
echo "grabber:             best $bg MiB/s, median $mg ($(ratio "$bg" "$bp") and $(ratio "$mg" "$mp") of curl -o + sha256sum; $(ratio "$bg" "$bc") and $(ratio "$mg" "$mc") of curl -o)"
echo "grabber peak RSS above its start: at most $worst_rss MiB"

echo
echo "== 2. the same installer, the connection cut once at 40 %"
rm -f "$dir/out/"*
cut=$((size * 4 / 10))
before_bytes=$(sent)
read -r bytes seconds g peak before digest _ < <("$bench" --file "$dir/out" "$base/installer.bin?cut=$cut&once=1")
server_bytes=$(($(sent) - before_bytes))
echo "server sent $server_bytes bytes for a $size-byte file ($(awk -v s="$server_bytes" -v f="$size" 'BEGIN { printf "%.3f", s / f }')x); $g MiB/s over both tries"
echo "SHA-256 of the saved file: $digest ($([ "$digest" = "$want" ] && echo right || echo WRONG))"
exec {SERVER[1]}>&-
wait "$server_pid" 2>/dev/null || true

echo
echo "== 3. a check's list and 50 pictures from nginx over https (best of $runs)"
rm -rf "$dir/www"/* "$dir/out"/*
sync # what 1. and 2. wrote is not written back meanwhile
mkdir -p "$dir/www/quorvelupdater" "$dir/www/pics" "$dir/nginx"
pictures=("$root"/demo/pics/*.jpg)
{
    echo "| Application: | Version: | Icon file: | Download file: | Registry key: |"
    for ((i = 1; i <= 50; i++)); do
        cp "${pictures[$((i % ${#pictures[@]}))]}" "$dir/www/pics/p$i.jpg"
        echo "| Bench Module $i | 1.0.0.$i | pics/p$i.jpg | setup/m$i.exe | Bench\\M$i\\ |"
    done
} > "$dir/www/quorvelupdater/Quorvel.txt"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$dir/nginx/key.pem" -out "$dir/nginx/cert.pem" 2>/dev/null
nport=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user_line=
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un);"
cat > "$dir/nginx/nginx.conf" <<CONF
daemon off; $user_line worker_processes 1; pid $dir/nginx/nginx.pid; error_log $dir/nginx/error.log;
events {}
http {
    types { text/plain txt; image/jpeg jpg; }
    log_format conn '\$connection \$server_protocol \$uri';
    client_body_temp_path $dir/nginx/body; proxy_temp_path $dir/nginx/proxy; fastcgi_temp_path $dir/nginx/fcgi;
    uwsgi_temp_path $dir/nginx/uwsgi; scgi_temp_path $dir/nginx/scgi;
    server {
        listen 127.0.0.1:$nport ssl http2;
        ssl_certificate $dir/nginx/cert.pem; ssl_certificate_key $dir/nginx/key.pem;
        root $dir/www;
        access_log $dir/nginx/access.log conn;
    }
}
CONF
"$nginx" -e "$dir/nginx/error.log" -p "$dir/nginx/" -c "$dir/nginx/nginx.conf" &
nginx_pid=$!
for ((i = 0; i < 100; i++)); do curl -s --cacert "$dir/nginx/cert.pem" -o /dev/null "https://127.0.0.1:$nport/" && break; sleep 0.1; done
urls=("https://127.0.0.1:$nport/quorvelupdater/Quorvel.txt")
for ((i = 1; i <= 50; i++)); do urls+=("https://127.0.0.1:$nport/pics/p$i.jpg"); done
curl_args=()
for u in "${urls[@]}"; do curl_args+=(-o /dev/null "$u"); done
connections() { awk '{ print $1 }' "$dir/nginx/access.log" | sort -u | wc -l; }
protocols() { awk '{ print $2 }' "$dir/nginx/access.log" | sort -u | tr '\n' ' '; }

now_s() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now_s)" 'BEGIN { printf "%.3f", b - a }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b < a ? b : a) }'; }
ratio() { awk -v g="$1" -v c="$2" 'BEGIN { printf "%.2f", g / c }'; }
best_curl=999 best_curl_wall=999 best_grabber=999 best_grabber_wall=999 best_old=999 worst_pause=0
for ((i = 1; i <= runs; i++)); do
    : > "$dir/nginx/access.log"
    t0=$(now_s)
    c=$(curl -s --cacert "$dir/nginx/cert.pem" -w '%{time_total}\n' "${curl_args[@]}" | awk '{ s += $1 } END { printf "%.3f", s }')
    cw=$(since "$t0")
    curl_conn=$(connections) curl_proto=$(protocols)
    : > "$dir/nginx/access.log"
    read -r bytes g _ < <(SSL_CERT_FILE="$dir/nginx/cert.pem" "$bench" --warm "${urls[@]}")
    grabber_conn=$(connections) grabber_proto=$(protocols)
    t0=$(now_s)
    SSL_CERT_FILE="$dir/nginx/cert.pem" "$bench" "${urls[@]}" > /dev/null
    gw=$(since "$t0")
    read -r _ _ _ _ _ _ _ pause < <(SSL_CERT_FILE="$dir/nginx/cert.pem" "$bench" --pauses "${urls[@]}")
    line="run $i: transfers: curl $c s ($curl_conn connection, $curl_proto), grabber $g s ($grabber_conn connection, $grabber_proto); whole commands: curl $cw s, grabber_bench $gw s; longest pause of the grabber's thread $pause ms"
    if [ -n "$old" ]; then
        : > "$dir/nginx/access.log"
        read -r _ o _ < <(SSL_CERT_FILE="$dir/nginx/cert.pem" "$old" "${urls[@]}")
        old_conn=$(connections) old_proto=$(protocols)
        line="$line; before $o s ($old_conn connections, $old_proto)"
        best_old=$(min "$best_old" "$o")
    fi
    echo "$line"
    best_curl=$(min "$best_curl" "$c")
    best_curl_wall=$(min "$best_curl_wall" "$cw")
    best_grabber=$(min "$best_grabber" "$g")
    best_grabber_wall=$(min "$best_grabber_wall" "$gw")
    worst_pause=$(awk -v a="$worst_pause" -v b="$pause" 'BEGIN { print (b > a ? b : a) }')
done
echo "51 addresses, $bytes bytes, $grabber_conn connection(s) for the grabber:"
echo "  transfers (curl: its transfer times summed; grabber: first start to last end, libcurl loaded before):"
echo "    curl $best_curl s; grabber $best_grabber s ($(ratio "$best_grabber" "$best_curl") of curl)"
echo "  whole commands from exec to exit (both load libcurl and its TLS libraries; the grabber also Qt):"
echo "    curl $best_curl_wall s; grabber_bench $best_grabber_wall s ($(ratio "$best_grabber_wall" "$best_curl_wall") of curl)"
echo "  longest the grabber held up its thread (a 1 ms timer's ticks, libcurl loaded by the first download): $worst_pause ms"
[ -n "$old" ] && echo "  before this grabber kept its connection: $best_old s ($(ratio "$best_old" "$best_curl") of curl's transfers), $old_conn connections"
exit 0
