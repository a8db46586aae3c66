#!/usr/bin/env bash
# Checks the Windows setup program as a user meets it, under Wine in a fresh prefix (set to Windows 10):
#   scripts/check-windows-setup.sh SETUP.exe [OLDER_SETUP.exe]
#  1. OLDER_SETUP (else SETUP) /S: the files, the Start-menu shortcut, "Path" and the "Apps & features" entry;
#     no start at log-in unless asked. A setting of the user's is set, and the program started from the shortcut.
#  2. SETUP /S /AUTOSTART=yes over the running program: it was asked to end and started again (one process,
#     a new one), the version is the new one, the setting is kept, and the log-on shortcut is the very file
#     the program's own "Create autostart icon" writes (made here by the stand-in, packaging/windows/standin,
#     which shares the program's shell-link and instance code).
#  3. uninstall.exe /S: no file, shortcut or key of the program is left, only the user's settings (and NSIS's
#     copy of the uninstaller in %TEMP%, which cannot remove itself).
#  4. SETUP /S /D= a folder that holds another program named uninstall.exe: the setup installs there and never
#     runs it (it runs only the uninstaller its Apps & features entry names, in the folder the entry names).
# Prints the setup's size and the time of the silent install. Needs wine, a display for the program (xvfb-run),
# and mingw-w64 (gcc and g++ posix, windres) for the stand-ins.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: scripts/check-windows-setup.sh SETUP.exe [OLDER_SETUP.exe]" >&2; exit 2; }
newer=$(realpath "$1")
older=$(realpath "${2:-$1}")
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config
export XDG_DATA_HOME=$scratch/home/.local/share WINEDEBUG=-all WINEARCH=win64
# No host menu entries for the prefix's shortcuts, no Mono or Gecko prompts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The program shows a window: run this under xvfb-run (the stand-in needs no display).
unset WAYLAND_DISPLAY
mkdir -p "$HOME"
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Each wine command costs a start of Wine: a key's values are read once (read_key), then looked up (query).
declare -A values
read_key() { # KEY
    local name data
    while IFS=$'\t' read -r name _ data; do
        values["$1|$name"]=$data
    done < <(wine reg query "$1" 2>/dev/null | tr -d '\r' | sed -n 's/^    \([^ ].*\)    \(REG_[A-Z_]*\)    \(.*\)$/\1\t\2\t\3/p')
}
query() { # KEY VALUE: the value's data as read_key found it, empty when missing
    echo "${values["$1|$2"]:-}"
}
has_key() { wine reg query "$1" >/dev/null 2>&1; }
# The program's processes in this prefix, and how many.
program_pids() {
    local p
    for p in $(pgrep -f 'quorvel-updater\.exe' || true); do
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$p"
    done
    return 0
}
program_processes() { program_pids | wc -l; }
wait_for_processes() { # COUNT
    for _ in $(seq 100); do
        [ "$(program_processes)" -eq "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

check_started=$SECONDS
echo "Creating the Wine prefix"
wine wineboot --init >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
unix() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_appdata=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
appdata=$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')
windows_dir="$local_appdata\\Programs\\Quorvel Updater"
dir=$(unix "$windows_dir")
start_menu=$(unix "$appdata\\Microsoft\\Windows\\Start Menu\\Programs")/"Quorvel Updater.lnk"
startup=$(unix "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Startup")/"Quorvel Updater.lnk"
program_key='HKCU\Software\Quorvel\QuorvelUpdater'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvelUpdater'
version_of() { python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
# VS_FIXEDFILEINFO follows the resource's name; the signature alone may also stand in code or data.
at = data.find(b"\xbd\x04\xef\xfe", data.find("VS_VERSION_INFO".encode("utf-16-le")))
ms, ls = struct.unpack_from("<II", data, at + 16)
print(f"{ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}")
EOF
}
seconds_since() { awk -v from="$1" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.1f", to - from }'; }
find "$WINEPREFIX/drive_c" | sort >"$scratch/files-before"

echo "== Installing $(basename "$older") /S ($((SECONDS - check_started)) s)"
started=$EPOCHREALTIME
wine "$older" /S || fail "the setup ended with $?"
echo "silent install: $(seconds_since "$started") s; setup: $(stat -c %s "$older") bytes"
for f in quorvel-updater.exe quorvel-reg.exe uninstall.exe platforms/qwindows.dll styles/qwindowsvistastyle.dll; do
    [ -f "$dir/$f" ] || fail "not installed: $f"
done
echo "installed: $(du -sk "$dir" | cut -f1) KiB in $(find "$dir" -type f | wc -l) files"
[ -f "$start_menu" ] || fail "no Start-menu shortcut"
read_key "$program_key"
read_key "$uninstall_key"
[ -e "$startup" ] && fail "a log-on shortcut that nobody asked for"
[ "$(query "$program_key" Path)" = "$windows_dir\\quorvel-updater.exe" ] || fail "Path is '$(query "$program_key" Path)'"
for value in DisplayName DisplayVersion Publisher DisplayIcon UninstallString QuietUninstallString EstimatedSize \
    NoModify NoRepair; do
    [ -n "$(query "$uninstall_key" "$value")" ] || fail "no $value in the Apps & features entry"
done
echo "Apps & features: $(query "$uninstall_key" DisplayName) $(query "$uninstall_key" DisplayVersion)," \
    "$(($(query "$uninstall_key" EstimatedSize))) KiB, quiet: $(query "$uninstall_key" QuietUninstallString)"
[ "$(query "$uninstall_key" QuietUninstallString)" = "\"$windows_dir\\uninstall.exe\" /S" ] ||
    fail "QuietUninstallString does not name the uninstaller with /S"
[ "$(($(query "$uninstall_key" NoModify)))$(($(query "$uninstall_key" NoRepair)))" = 11 ] || fail "NoModify/NoRepair not 1"

echo "== Starting the program from its shortcut ($((SECONDS - check_started)) s)"
# Set before the start: the program saves the settings it read when it ends, so a value written behind its
# back while it starts up may be read or not, and then lost at the upgrade (seen on a loaded machine).
wine reg add "$program_key\\Settings" /v ExitingMode /t REG_DWORD /d 2 /f >/dev/null 2>&1
wine start /unix "$start_menu" >/dev/null 2>&1 &
wait_for_processes 1 || fail "the shortcut did not start the program"
before_upgrade=$(program_pids)

echo "== Installing $(basename "$newer") /S /AUTOSTART=yes over the running program ($((SECONDS - check_started)) s)"
started=$EPOCHREALTIME
wine "$newer" /S /AUTOSTART=yes || fail "the setup ended with $?"
echo "silent upgrade: $(seconds_since "$started") s"
wait_for_processes 1 || fail "$(program_processes) processes of the program after the upgrade, not one"
[ "$(program_pids)" != "$before_upgrade" ] || fail "the running program was not asked to end and started again"
read_key "$program_key\\Settings"
read_key "$uninstall_key"
[ "$(query "$program_key\\Settings" ExitingMode)" = 0x2 ] || fail "the upgrade lost the user's setting"
shown=$(query "$uninstall_key" DisplayVersion)
expected=$(version_of "$newer")
while [[ $expected == *.*.0 ]]; do expected=${expected%.0}; done
[ "$shown" = "$expected" ] || fail "DisplayVersion $shown after the upgrade, the setup's version is $expected"
echo "after the upgrade: DisplayVersion $shown, the program's file version $(version_of "$dir/quorvel-updater.exe")"
if [ -f "$startup" ]; then
    mkdir -p "$scratch/standin"
    packaging/windows/standin/make-standin.sh "$scratch/standin" 0.0.0.1 >/dev/null
    wine "$scratch/standin/quorvel-updater.exe" --write-autostart-link 'C:\program-made.lnk' \
        "$windows_dir\\quorvel-updater.exe"
    cmp "$startup" "$WINEPREFIX/drive_c/program-made.lnk" ||
        fail "the setup's log-on shortcut differs from the one the program writes"
    rm -f "$WINEPREFIX/drive_c/program-made.lnk"
else
    fail "no log-on shortcut after /AUTOSTART=yes"
fi

echo "== Uninstalling with uninstall.exe /S ($((SECONDS - check_started)) s)"
wine "$dir/uninstall.exe" /S || fail "the uninstaller ended with $?"
wineserver -w
[ "$(program_processes)" -eq 0 ] || fail "the program still runs after the uninstall"
[ -e "$dir" ] && fail "left in the installation folder: $(cd "$dir" && find . | tr '\n' ' ')"
[ -e "$start_menu" ] && fail "the Start-menu shortcut is left"
[ -e "$startup" ] && fail "the log-on shortcut is left"
values=()
read_key "$program_key"
read_key "$program_key\\Settings"
[ -n "$(query "$program_key" Path)" ] && fail "Path is left"
has_key "$uninstall_key" && fail "the Apps & features entry is left"
[ "$(query "$program_key\\Settings" ExitingMode)" = 0x2 ] || fail "the uninstaller took the user's settings"
others=$(wine reg query "$program_key" 2>/dev/null | tr -d '\r' | grep -v -e '^$' -e '^HKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelUpdater$' \
    -e '\\Settings$' || true)
[ -z "$others" ] && echo "left in the registry: $program_key\\Settings alone" || fail "left in the registry: $others"
find "$WINEPREFIX/drive_c" | sort >"$scratch/files-after"
# NSIS runs the uninstaller from a copy in the temporary folder, which cannot remove itself: that copy alone
# may stay (in the user's %TEMP%, which Windows cleans).
left=()
while read -r path; do
    [ -z "$path" ] && continue
    name=${path#"$WINEPREFIX/drive_c/"}
    if [[ $name =~ /Temp/~nsu[^/]*\.tmp(/Un[^/]*\.exe)?$ ]]; then
        [ -n "${BASH_REMATCH[1]}" ] && echo "left in %TEMP%: NSIS's copy of the uninstaller, $name"
        continue
    fi
    left+=("$name")
done < <(comm -13 "$scratch/files-before" "$scratch/files-after" | grep -v -e '/drive_c/windows/' || true)
[ ${#left[@]} -eq 0 ] || fail "files left: ${left[*]}"

echo "== A foreign uninstall.exe in the chosen folder ($((SECONDS - check_started)) s)"
foreign_dir='C:\Users\Public\Picked'
foreign=$(unix "$foreign_dir")
mkdir -p "$foreign"
x86_64-w64-mingw32-gcc-posix -O2 -Wall -Wextra -mwindows packaging/windows/standin/foreign-uninstaller.c \
    -o "$foreign/uninstall.exe"
cp "$foreign/uninstall.exe" "$scratch/foreign-uninstall.exe"
wine "$newer" /S "/D=$foreign_dir" || fail "the setup into a folder with a foreign uninstall.exe ended with $?"
wineserver -w
[ -e "$foreign/foreign-uninstaller-ran" ] && fail "the setup ran the uninstall.exe it found in the chosen folder"
[ -f "$foreign/quorvel-updater.exe" ] || fail "the setup did not install into the chosen folder"
cmp -s "$foreign/uninstall.exe" "$scratch/foreign-uninstall.exe" && fail "the setup left the foreign uninstall.exe"
[ -e "$foreign/foreign-uninstaller-ran" ] || echo "the foreign uninstall.exe was not run; the setup's own replaced it"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "The setup installs, upgrades a running program and uninstalls cleanly."
