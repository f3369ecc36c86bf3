#!/bin/sh
# Inner half of bench/ui_startup.sh: runs inside Xvfb and a private test session.
set -eu
root=$1
build=$2
export QT_QPA_PLATFORM=xcb
runs=${UI_BENCH_RUNS:-7}
idle_s=${UI_BENCH_IDLE_S:-10}
client="$build/src/app/tolm3"
minimal="$build/bench/minimal_qt"

now_ms() { date +%s%3N; }

# Starts a program, prints "<pid> <ms to mapped window>".
start_and_wait() {
  title=$1; shift
  t0=$(now_ms)
  "$@" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "$1 ended early" >&2; exit 1; }
    sleep 0.005
  done
  echo "$pid $(( $(now_ms) - t0 ))"
}

# The programs are started inside $(...), so they are not this shell's children: poll.
stop() {
  kill "$1" 2>/dev/null || true
  while kill -0 "$1" 2>/dev/null; do sleep 0.05; done
}

hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }

switches() {
  total=0
  for s in /proc/"$1"/task/*/status; do
    n=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s}' "$s")
    total=$((total + n))
  done
  echo "$total"
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

startup() {
  title=$1; shift
  i=0
  while [ "$i" -lt "$runs" ]; do
    set -- $(start_and_wait "$title" "$@") "$@"
    echo "$2" >>"$tmp/$title.ms"
    stop "$1"
    shift 2
    i=$((i + 1))
  done
  median <"$tmp/$title.ms"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A known user, so that the first-run install box does not stand before the window.
"$root/scripts/seed-settings.sh" student

# Warm the page cache once for both.
set -- $(start_and_wait tolm3-minimal "$minimal"); stop "$1"
set -- $(start_and_wait 宽带认证客户端 "$client"); stop "$1"

min_ms=$(startup tolm3-minimal "$minimal")
cli_ms=$(startup 宽带认证客户端 "$client")

set -- $(start_and_wait tolm3-minimal "$minimal"); mpid=$1
sleep 2; a=$(switches "$mpid"); sleep "$idle_s"; b=$(switches "$mpid")
min_kb=$(hwm_kb "$mpid"); min_wake=$((b - a)); stop "$mpid"

# The client against the simulator on ephemeral ports, the default 60 s timer 1.
python3 "$root/tools/gateway-sim/gateway_sim.py" --ephemeral --host 127.0.0.1 >"$tmp/ports" &
sim=$!
until grep -q '"login"' "$tmp/ports" 2>/dev/null; do sleep 0.05; done
TOLM3_TEST_PORTS=$(python3 -c '
import json, socket, sys
p = json.loads(open(sys.argv[1]).readline())
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print("login=%d,heartbeat=%d,web=%d,http=%d,notice=%d" % (p["login"], p["heartbeat"], p["web"], p["http"], s.getsockname()[1]))
' "$tmp/ports")
export TOLM3_TEST_PORTS
set -- $(start_and_wait 宽带认证客户端 "$client"); cpid=$1
sleep 2; a=$(switches "$cpid"); sleep "$idle_s"; b=$(switches "$cpid")
idle_kb=$(hwm_kb "$cpid"); idle_wake=$((b - a))
win=$(xdotool search --onlyvisible --name 宽带认证客户端 | head -n1)
xdotool windowfocus --sync "$win"
xdotool key --window "$win" ctrl+a BackSpace; xdotool type --window "$win" student
xdotool key --window "$win" Tab ctrl+a BackSpace; xdotool type --window "$win" 123456
xdotool key --window "$win" Return
sleep 2; a=$(switches "$cpid"); sleep "$idle_s"; b=$(switches "$cpid")
conn_kb=$(hwm_kb "$cpid"); conn_wake=$((b - a))
stop "$cpid"; stop "$sim"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2fx", a / b}'; }
printf '%-34s %10s %10s %8s\n' "measure" "minimal" "tolm3" "ratio"
printf '%-34s %10s %10s %8s\n' "start-up to window shown (ms, med)" "$min_ms" "$cli_ms" "$(ratio "$cli_ms" "$min_ms")"
printf '%-34s %10s %10s %8s\n' "peak RSS idle (KiB)" "$min_kb" "$idle_kb" "$(ratio "$idle_kb" "$min_kb")"
printf '%-34s %10s %10s %8s\n' "peak RSS connected (KiB)" "$min_kb" "$conn_kb" "$(ratio "$conn_kb" "$min_kb")"
printf '%-34s %10s %10s\n' "wake-ups in ${idle_s}s idle" "$min_wake" "$idle_wake"
printf '%-34s %10s %10s\n' "wake-ups in ${idle_s}s connected" "-" "$conn_wake"
