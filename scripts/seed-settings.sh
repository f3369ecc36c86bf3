#!/bin/sh
# Writes a settings file holding only a user name (and the built-in server), so that a client
# started in a fresh private session skips the first-run install box.
# Usage: scripts/seed-settings.sh [user]   (writes $XDG_CACHE_HOME/tolm3/auth.dat)
set -eu
dir="${XDG_CACHE_HOME:-$HOME/.cache}/tolm3"
mkdir -p "$dir" && chmod 700 "$dir"
python3 - "$dir/auth.dat" "${1:-student}" <<'PY'
import os, sys
image = bytearray(984)
name = sys.argv[2].encode("gbk")[:63]
image[0:len(name)] = name
image[216:224] = b"\xff" * 8          # no session
image[128:137] = b"127.0.0.1"         # server
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
os.write(fd, bytes(image))
os.close(fd)
PY
