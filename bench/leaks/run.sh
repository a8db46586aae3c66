#!/usr/bin/env bash
# One ordinary run of the sanitizer-built program under LeakSanitizer: start it on a virtual X display with
# a scratch registry hive, click "Check for updates" against the demo server on 127.0.0.1, wait, end it with
# SIGTERM (an orderly quit that saves the settings), and sort LeakSanitizer's report into leaks of our own
# code and leaks inside system libraries.
#   bench/leaks/run.sh                    (builds quorvel-updater in build-asan as scripts/ci-sanitizers.sh does)
# Needs xvfb-run, xdotool and python3. Exit status 1 when a leak passes through our code.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${QUORVEL_ASAN_BUILD:-$root/build-asan}
port=${LEAKS_PORT:-18431}
settle=${LEAKS_WAIT:-5}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="-O1" -DCMAKE_CXX_FLAGS="-O1" \
    -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target quorvel-updater >/dev/null

scratch=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

"$root/demo/serve.sh" "$port" >"$scratch/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
    sleep 0.1
done

# The part that runs on the virtual display: start, click, wait, SIGTERM, wait for the end.
cat >"$scratch/session.sh" <<'SESSION'
set -u
"$PROGRAM" >"$SCRATCH/program.log" 2>&1 &
program=$!
window=
for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name "Quorvel Updater" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "the window did not appear" >"$SCRATCH/session.err"
    kill -TERM $program
    wait $program
    exit 1
fi
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
# The update button fills the left half of the tool bar just above the status bar, at the window's bottom left.
xdotool mousemove --window "$window" 60 $((HEIGHT - 50)) click 1
sleep "$SETTLE"
kill -TERM $program
for _ in $(seq 600); do
    kill -0 $program 2>/dev/null || break
    sleep 0.1
done
if kill -0 $program 2>/dev/null; then
    echo "the program did not end within 60 s of SIGTERM" >"$SCRATCH/session.err"
    kill -KILL $program
fi
wait $program
echo $? >"$SCRATCH/program.rc"
SESSION

home=$scratch/home
mkdir -p "$home"
export HOME=$home XDG_CONFIG_HOME=$home/.config QUORVEL_REGISTRY=$scratch/registry.sqlite
export QUORVEL_SERVER_URL=http://127.0.0.1:$port/ PROGRAM=$build/src/app/quorvel-updater SCRATCH=$scratch SETTLE=$settle
export ASAN_OPTIONS=detect_leaks=1:log_path=$scratch/asan UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Everything reported, suppressed or not: the sorting below tells ours from the system's.
export LSAN_OPTIONS=report_objects=0
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1024x768x24" bash "$scratch/session.sh" || true
[ -f "$scratch/session.err" ] && { cat "$scratch/session.err" "$scratch/program.log"; exit 2; }

echo "Program exit status: $(cat "$scratch/program.rc" 2>/dev/null || echo '?')"
echo "Requests the program made:"
grep -oE '"GET [^"]*" [0-9]+' "$scratch/server.log" | sed 's/^/  /' | sort | uniq -c | sort -rn | head -20
grep -q 'Quorvel.txt' "$scratch/server.log" || echo "  (the list was never fetched: the click missed the button)"

# Kept for reading: the sanitizer's reports and the program's output.
keep=$build/leaks
rm -rf "$keep"
mkdir -p "$keep"
cp "$scratch"/asan.* "$scratch/program.log" "$scratch/server.log" "$keep"/ 2>/dev/null || true
echo "Reports and logs: $keep"
reports=$(ls "$keep"/asan.* 2>/dev/null || true)
if [ -z "$reports" ]; then
    echo "LeakSanitizer: no leaks reported"
    exit 0
fi
# One block per leak; ours when any frame lies in the project's sources.
python3 - "$root" $reports <<'PY'
import re, sys
root = sys.argv[1]
ours, system = [], []
for name in sys.argv[2:]:
    text = open(name, errors='replace').read()
    for block in re.split(r'\n(?=(?:Direct|Indirect) leak of )', text):
        m = re.match(r'(Direct|Indirect) leak of (\d+) byte', block)
        if not m:
            if 'ERROR: AddressSanitizer' in block or 'runtime error' in block:
                print(block[:3000]); ours.append((0, 'error', block))
            continue
        frames = re.findall(r'#\d+ 0x[0-9a-f]+ in (.*)', block)
        mine = [f for f in frames if (root + '/src/') in f or (root + '/tools/') in f]
        (ours if mine else system).append((int(m.group(2)), m.group(1), block))
def origin(block):
    """The first frame past the allocator: "function (file)" or, without symbols, the module."""
    for frame in re.findall(r'#\d+ 0x[0-9a-f]+\s+(.*)', block)[1:]:
        m = re.match(r'in (\S+) (\S+)', frame)
        if m and not re.search(r'(malloc|calloc|realloc|operator new|strdup|asan)', m.group(1)):
            return f"{m.group(1)} ({m.group(2).rsplit('/', 1)[-1].split(':')[0]})"
        m = re.match(r'\((\S+?)\+0x', frame)
        if m:
            return m.group(1).rsplit('/', 1)[-1]
    return '?'
def show(title, items):
    print(f"{title}: {len(items)} blocks, {sum(b for b, _, _ in items)} bytes")
    places = {}
    for size, kind, block in items:
        places[origin(block)] = places.get(origin(block), 0) + size
    for where, size in sorted(places.items(), key=lambda x: -x[1])[:15]:
        print(f"  {size:8d} bytes  from {where}")
show("Leaks through our code", ours)
show("Leaks inside system libraries only", system)
for size, kind, block in ours[:5]:
    print(block[:4000])
sys.exit(1 if ours else 0)
PY
