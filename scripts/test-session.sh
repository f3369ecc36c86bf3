#!/bin/sh
# Runs a command in a private desktop session for tests: a throw-away HOME and XDG
# directories, a session bus, and an unlocked GNOME Keyring as the Secret Service.
# Usage: scripts/test-session.sh <command> [args...]
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/tolm3-session.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/cache" "$root/config" "$root/data" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config" \
       XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime"
export TOLM3_REQUIRE_SECRET_SERVICE=1
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
exec dbus-run-session -- sh -c '
  printf "test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' sh "$@"
