#!/usr/bin/env bash
# Another user holds a read lock on the user's hive, as one can where the hive and its journals were left
# readable to everyone (0644, what the program made before its files became the user's alone): how long does
# each of the window's writes hold its thread? The program's way ("brief") beside the command-line tool's
# ("patient", the wait every write had before).
#   bench/hive-lock/run.sh [path/to/hive_lock_bench]      (root: it makes two users, bench-alice and
#   bench-mallory, and removes what it made in their homes afterwards)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bench=$(readlink -f "${1:-$root/build/bench/hive-lock/hive_lock_bench}")
[ "$(id -u)" -eq 0 ] || { echo "run.sh: run as root (it makes two users)" >&2; exit 2; }
[ -x "$bench" ] || { echo "hive_lock_bench not found at $bench (build the target hive_lock_bench)" >&2; exit 2; }
for u in bench-alice bench-mallory; do id "$u" >/dev/null 2>&1 || useradd --create-home "$u"; done
alice=$(getent passwd bench-alice | cut -d: -f6)
chmod 755 "$alice"
hive=$alice/.config/quorvel/registry.sqlite
cleanup() {
    pkill -u bench-mallory -f hold-lock 2>/dev/null || true
    pkill -u bench-alice -f keep-open 2>/dev/null || true
    rm -rf "$alice/.config/quorvel"
}
trap cleanup EXIT
cleanup
# Bench binaries in a build folder under /root are out of alice's reach: a copy of her own.
copy=$(runuser -u bench-alice -- mktemp -d)
cp "$bench" "$copy/" && chown -R bench-alice: "$copy"
as_alice() { runuser -u bench-alice -- env -i HOME="$alice" PATH=/usr/bin:/bin "$@"; }

# The hive as the program left it before: folder 0755, files 0644, another program of alice's keeping its
# journals open.
as_alice mkdir -p "$alice/.config/quorvel"
as_alice chmod 755 "$alice/.config/quorvel"
as_alice "$copy/hive_lock_bench" patient 1 >/dev/null
as_alice chmod 644 "$hive"
as_alice python3 -c '
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1])
db.execute("SELECT count(*) FROM regkey").fetchall()
time.sleep(3600)' "$hive" keep-open &
for _ in $(seq 50); do [ -e "$hive-shm" ] && break; sleep 0.1; done
as_alice chmod 644 "$hive-wal" "$hive-shm"
# Mallory takes a shared lock on the journal's write-lock byte (offset 120 of the -shm file): every writer
# needs it alone.
runuser -u bench-mallory -- python3 -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.lockf(fd, fcntl.LOCK_SH, 1, 120)
print("locked", flush=True)
time.sleep(3600)' "$hive-shm" hold-lock &
sleep 1
echo "== brief (the program)"
as_alice "$copy/hive_lock_bench" brief "${ROUNDS:-5}"
echo "== patient (before)"
as_alice "$copy/hive_lock_bench" patient 1
echo "== modes after the program's open"
stat -c '%a %U %n' "$alice/.config/quorvel" "$hive" "$hive-wal" "$hive-shm"
rm -rf "$copy"
