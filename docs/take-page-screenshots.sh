#!/bin/sh
# Regenerates docs/screenshot-{login,network,settings,online,notice}.png: the client against
# the simulator under Xvfb, each page in turn, then a notice from the gateway.
# Usage: xvfb-run -a -s "-screen 0 800x600x24" docs/take-page-screenshots.sh [path/to/tolm3]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
client=${1:-$root/build/normal/src/app/tolm3}
[ -x "$client" ] || { echo "build the client first (or name it): $client" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tolm3-shots.XXXXXX")
mkdir -p "$work/cache/tolm3" "$work/config" "$work/data" "$work/runtime" && chmod 700 "$work/runtime"
python3 "$root/tools/gateway-sim/gateway_sim.py" --ephemeral --host 127.0.0.1 >"$work/ports" &
sim=$!
client_pid=
# The client first: it logs out from the simulator on its way out.
trap '[ -z "$client_pid" ] || { kill "$client_pid"; wait "$client_pid"; } 2>/dev/null || true
      kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
i=0
until grep -q '"login"' "$work/ports" 2>/dev/null; do
  i=$((i + 1)); [ "$i" -lt 100 ] || { echo "no simulator" >&2; exit 1; }; sleep 0.1
done
port() { python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())[sys.argv[2]])' "$work/ports" "$1"; }
control=$(port control)

# A saved user name and server, so that the first-run install stays out of the pictures.
python3 - "$work/cache/tolm3/auth.dat" <<'PY'
import sys
image = bytearray(984)
image[0:7] = b"student"
image[128:137] = b"127.0.0.1"
open(sys.argv[1], "wb").write(image)
PY

HOME=$work XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
XDG_RUNTIME_DIR=$work/runtime \
TOLM3_TEST_PORTS="login=$(port login),heartbeat=$(port heartbeat),web=$(port web),http=$(port http),notice=10334" \
  "$client" &
client_pid=$!

find_window() {  # title
  i=0
  until w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1) && [ -n "$w" ]; do
    i=$((i + 1)); [ "$i" -lt 200 ] || { echo "no window $1" >&2; exit 1; }; sleep 0.1
  done
  echo "$w"
}
shot() {  # window, name
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$root/docs/screenshot-$2.png"
}
next_tab() { xdotool key --window "$win" ctrl+Tab; }

win=$(find_window "宽带认证客户端")
sleep 1
xdotool windowfocus --sync "$win"
xdotool key --window "$win" Tab
xdotool type --window "$win" 123456
shot "$win" login
next_tab; shot "$win" network
next_tab; shot "$win" settings
next_tab  # back to the login page
xdotool key --window "$win" Return
sleep 2
next_tab; next_tab; shot "$win" online

# Notices arrive in GBK, like everything the gateway sends.
notice=$(python3 -c 'print("1&欢迎使用校园网宽带认证客户端。`本月剩余流量：20GB".encode("gbk").hex())')
curl -s -o /dev/null -X POST --data "{\"cmd\":\"notice\",\"port\":10334,\"data_hex\":\"$notice\"}" \
  "http://127.0.0.1:$control/"
popup=$(find_window "消息")
sleep 1.5
shot "$popup" notice
