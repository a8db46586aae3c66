#!/bin/sh
# Signs the demo's configuration list with minisign, as a publisher signs the family's list, using a key
# pair of the demo's own: made without a password in KEY_DIR the first time (keep KEY_DIR outside the
# repository: the secret key must never enter it). Writes quorvelupdater/Quorvel.txt.minisig beside the
# list and prints the public key, for "ListPublicKey" or QUORVEL_LIST_PUBLIC_KEY.
#   demo/sign-list.sh KEY_DIR
set -eu
if [ $# -ne 1 ]; then
    echo "usage: $0 KEY_DIR" >&2
    exit 2
fi
keys=$1
demo=$(cd "$(dirname "$0")" && pwd)
command -v minisign >/dev/null || { echo "sign-list.sh: minisign not found (Debian package minisign)" >&2; exit 1; }
mkdir -p "$keys"
chmod 700 "$keys"
if [ ! -f "$keys/demo.key" ]; then
    minisign -G -W -p "$keys/demo.pub" -s "$keys/demo.key" >/dev/null
fi
# A fresh signature each time carries the current time, so a changed list is never older than the last.
minisign -S -s "$keys/demo.key" -m "$demo/quorvelupdater/Quorvel.txt" >/dev/null
tail -n 1 "$keys/demo.pub"
