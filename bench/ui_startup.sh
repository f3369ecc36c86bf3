#!/bin/sh
# Whole-process benchmark of the desktop client beside a minimal Qt Widgets program, both
# measured the same way in the same run under Xvfb: time from exec to the window being mapped,
# peak resident memory while idle (and, for the client, while connected to the simulator), and
# the wake-ups (context switches) of all threads during an idle stretch.
# Usage: bench/ui_startup.sh [build-dir]   (default build/normal; needs xvfb-run and xdotool)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/normal}
cmake -S "$root" -B "$build" -G Ninja -DTOLM3_BUILD_TESTS=OFF -DTOLM3_BUILD_BENCH=ON >/dev/null
ninja -C "$build" -j2 tolm3 minimal_qt >/dev/null
exec xvfb-run -a -s "-screen 0 1024x768x24" "$root/scripts/test-session.sh" \
  sh "$root/bench/ui_measure.sh" "$root" "$build"
