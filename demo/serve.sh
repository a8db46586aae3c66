#!/bin/sh
# Serves the demo folder the way the family's web server would, on this machine only.
#   demo/serve.sh [PORT]      (default 8080)
# Point the program at it with QUORVEL_SERVER_URL set to the printed base URL.
set -eu
port=${1:-8080}
case $port in
    '' | *[!0-9]*) echo "serve.sh: the port must be a number" >&2; exit 2 ;;
esac
cd "$(dirname "$0")"
echo "Serving $(pwd) at http://127.0.0.1:$port/"
echo "The list: http://127.0.0.1:$port/quorvelupdater/Quorvel.txt (Ctrl+C stops)"
exec python3 -m http.server --bind 127.0.0.1 "$port"
