#!/usr/bin/env bash
# CI runs the test command as an ordinary user, as the program's users and most contributors are: a user
# made for it (sudo for apt-get only), on a clone in its own home. Then the suite once more as root over the
# same build, for the cases that differ for root. Both runs must leave /tmp and the user's home as they found
# them. The build stays in USER's home (~USER/quorvel/build) for the stages after it.
#   scripts/ci-as-user.sh [USER]      (default quorvel-ci; root only)
set -euo pipefail
cd "$(dirname "$0")/.."
user=${1:-quorvel-ci}
[ "$(id -u)" -eq 0 ] || { echo "ci-as-user.sh: run as root (it makes the user)" >&2; exit 2; }

if ! id "$user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash "$user"
fi
home=$(getent passwd "$user" | cut -d: -f6)
command -v sudo >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sudo >/dev/null
mkdir -p /etc/sudoers.d
echo "$user ALL=(root) NOPASSWD:SETENV: /usr/bin/apt-get" >/etc/sudoers.d/quorvel-ci
chmod 0440 /etc/sudoers.d/quorvel-ci

clone=$home/quorvel
rm -rf "$clone"
git clone -q --no-hardlinks "$PWD" "$clone"
chown -R "$user:" "$clone"

# What a test might leave behind or change: /tmp's own mode (its sticky bit) and its entries with their modes
# and owners, and the user's home outside the clone. Kept beside this checkout, outside both.
marks=$PWD/build-ci
mkdir -p "$marks"
snapshot() {
    stat -c '%a %U:%G %n' /tmp
    find /tmp -mindepth 1 -maxdepth 1 -printf '%M %u:%g %p\n' | sort
    find "$home" -path "$clone" -prune -o -printf '%M %u:%g %p\n' | sort
}
checkLeftovers() { # what ran
    snapshot >"$marks/after"
    if ! diff -u "$marks/before" "$marks/after"; then
        echo "ci-as-user.sh: the tests $1 changed /tmp or $home (above: - before, + after)" >&2
        return 1
    fi
}
snapshot >"$marks/before"

echo "== Tests as the ordinary user $user"
status=0
runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin \
    LANG=C.UTF-8 CI="${CI:-}" "$clone/scripts/test.sh" || status=$?
checkLeftovers "run as $user" || status=1
[ "$status" -eq 0 ] || exit "$status"

echo "== Tests as root, over the same build"
# Not the Wine tools' tests: their shared prefix lies in the user's build folder, which Wine refuses to another
# user; they ran as the user.
ctest --test-dir "$clone/build" --output-on-failure -j"$(nproc)" -E '^WineTools[.]' 2>&1 |
    tee "$clone/build/ctest-root.txt" || status=$?
if grep -q '(Skipped)' "$clone/build/ctest-root.txt"; then
    grep '(Skipped)' "$clone/build/ctest-root.txt"
    status=1
fi
checkLeftovers "run as root" || status=1
exit "$status"
