#!/usr/bin/env bash
# The Windows build of quorvel-publish under Wine, on the demo: it makes the demo's list again, byte for byte,
# from a stale copy (no digest columns, an old version, two tools missing), signs it, and verifies it in the
# folder and through the demo server, where it also names an installer that has gone.
#   scripts/windows-publish-check.sh QUORVEL-PUBLISH.EXE
# Runs in the Wine prefix the environment names (WINEPREFIX); the exe's DLLs beside it or on WINEPATH.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$1
work=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
publish() { wine "$exe" "$@" </dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
win() { echo "Z:$1" | tr / '\\'; }

cp -r demo "$work/demo"
rm -f "$work/demo/quorvelupdater/Quorvel.txt.minisig"
python3 - "$work/demo/quorvelupdater/Quorvel.txt" <<'EOF'
import sys
path = sys.argv[1]
lines = open(path, newline="").read().split("\r\n")
stale = []
for line in lines:
    if "Orbit" in line or "Lumen" in line:
        continue
    if line.startswith(("|", "+")):
        bar = line[0]
        line = bar.join(line.split(bar)[:-3] + [""]).replace("| 1.2      |", "| 1.1      |")
    stale.append(line)
open(path, "w", newline="").write("\r\n".join(stale))
EOF
publish make --from "$(win "$work/demo")" \
    --add 'Orbit Converter|setup/Orbit%20Setup.exe|pics/orbit.jpg|Quorvel\OrbitConverter\' \
    --add 'Lumen Notes|setup/lumen_setup.exe|pics/lumen.jpg|Quorvel\LumenNotes\' >/dev/null
cmp "$work/demo/quorvelupdater/Quorvel.txt" demo/quorvelupdater/Quorvel.txt ||
    { echo "FAILED: the Windows quorvel-publish made another list than the demo's"; exit 1; }

publish keygen --no-password --public "$(win "$work/list.pub")" --secret "$(win "$work/list.key")" >/dev/null
publish sign --key "$(win "$work/list.key")" --expires-in 1 "$(win "$work/demo/quorvelupdater/Quorvel.txt")" \
    >/dev/null
publish verify --key "$(win "$work/list.pub")" "$(win "$work/demo")" >"$work/folder.txt" ||
    { echo "FAILED: verify of the folder:"; cat "$work/folder.txt"; exit 1; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$work/demo/serve.sh" "$port" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break
    sleep 0.1
done
publish verify --key "$(win "$work/list.pub")" "http://127.0.0.1:$port/" >"$work/served.txt" ||
    { echo "FAILED: verify through the server:"; cat "$work/served.txt"; exit 1; }
rm "$work/demo/setup/scout_setup.exe"
if publish verify --key "$(win "$work/list.pub")" "http://127.0.0.1:$port/" >"$work/dead.txt" ||
    ! grep -q 'scout_setup.exe  dead: HTTP 404' "$work/dead.txt"; then
    echo "FAILED: verify did not name the missing installer with a non-zero exit:"
    cat "$work/dead.txt"
    exit 1
fi
echo "The Windows quorvel-publish made the demo's list byte for byte, signed it and verified it."
