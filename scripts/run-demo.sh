#!/bin/sh
# Builds the client, starts the gateway simulator in demo mode on 127.0.0.1 and runs the client
# against it (user "student", password "123456"). The simulator stops when the client exits.
# Usage: scripts/run-demo.sh [client arguments...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/normal"
cmake -S "$root" -B "$build" -G Ninja -DTOLM3_BUILD_TESTS=OFF -DTOLM3_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" -j2 tolm3 >/dev/null

ports=$(mktemp "${TMPDIR:-/tmp}/tolm3-demo.XXXXXX")
python3 "$root/tools/gateway-sim/gateway_sim.py" --demo --host 127.0.0.1 >"$ports" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -f "$ports"' EXIT
trap 'exit 130' INT TERM

# The simulator prints its ports as one JSON line once it listens; port 80 may have moved.
i=0
while ! grep -q '"login"' "$ports" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -gt 100 ] || ! kill -0 "$sim" 2>/dev/null; then
    echo "run-demo: the gateway simulator did not start" >&2
    exit 1
  fi
  sleep 0.1
done
TOLM3_TEST_PORTS=$(python3 -c '
import json, sys
p = json.loads(open(sys.argv[1]).readline())
print("login=%d,heartbeat=%d,web=%d,http=%d" % (p["login"], p["heartbeat"], p["web"], p["http"]))
' "$ports")
export TOLM3_TEST_PORTS
echo "run-demo: simulator ready ($TOLM3_TEST_PORTS); log in as student / 123456" >&2
"$build/src/app/tolm3" "$@"
