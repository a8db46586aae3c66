#!/bin/sh
# Registers a few demo modules in a registry hive of the demo's own (never the user's), so that after
# "Check for updates" the grid shows every state the list can give:
#   Quorvel Hub      installed 1.0, the list has 1.2          -> out of date
#   Quorvel Scout    installed 2.1.0.3, as the list           -> up to date
#   Quorvel Easel    registered, but its file is missing      -> not installed
#   Lumen Notes      installed 0.8.1, as the list; new to the program, it appears with the import
#   all others       not registered                           -> not installed
#   Quorvel Updater  the running program itself, 0.9.5 as the list -> up to date
#
#   demo/setup-hive.sh HIVE_FILE BUILD_DIR
# BUILD_DIR is the CMake build folder holding tools/quorvel-reg/quorvel-reg.
set -eu
if [ $# -ne 2 ]; then
    echo "usage: $0 HIVE_FILE BUILD_DIR" >&2
    exit 2
fi
hive=$1
build=$2
demo=$(cd "$(dirname "$0")" && pwd)
reg=$build/tools/quorvel-reg/quorvel-reg
[ -x "$reg" ] || { echo "setup-hive.sh: $reg not found; build the quorvel-reg target first" >&2; exit 1; }
case $hive in
    /*) ;;
    *) hive=$(pwd)/$hive ;;
esac
mkdir -p "$(dirname "$hive")"

QUORVEL_REGISTRY=$hive
export QUORVEL_REGISTRY

register() { # KEY FILE
    "$reg" add "HKCU\\Software\\$1" /v Path /t REG_SZ /d "$2" /f > /dev/null
}
register 'Quorvel\QuorvelHub' "$demo/pe/hub.exe"
register 'Quorvel\QuorvelScout' "$demo/pe/scout.exe"
register 'Quorvel\QuorvelEasel' "$demo/pe/easel-was-removed.exe"
register 'Quorvel\LumenNotes' "$demo/pe/lumen.exe"
echo "Demo hive ready: QUORVEL_REGISTRY=$hive"
