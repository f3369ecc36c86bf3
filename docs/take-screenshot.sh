#!/bin/sh
# Regenerates docs/screenshot-main.png: the demo under Xvfb, logged in as the demo user.
# Usage: xvfb-run -a -s "-screen 0 800x600x24" docs/take-screenshot.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# A private session with a known user: no first-run install box, nothing left in your home.
if [ -z "${TOLM3_SCREENSHOT_SESSION:-}" ]; then
  TOLM3_SCREENSHOT_SESSION=1 QT_QPA_PLATFORM=xcb exec "$root/scripts/test-session.sh" "$0" "$@"
fi
"$root/scripts/seed-settings.sh" student
"$root/scripts/run-demo.sh" &
demo=$!
trap 'kill "$demo" 2>/dev/null || true; wait "$demo" 2>/dev/null || true' EXIT
i=0
until win=$(xdotool search --name "宽带认证客户端" 2>/dev/null | head -n1) && [ -n "$win" ]; do
  i=$((i + 1)); [ "$i" -lt 600 ] || { echo "no window" >&2; exit 1; }; sleep 0.5
done
sleep 1
xdotool windowfocus --sync "$win"
xdotool key --window "$win" ctrl+a BackSpace
xdotool type --window "$win" student
xdotool key --window "$win" Tab ctrl+a BackSpace
xdotool type --window "$win" 123456
xdotool key --window "$win" Return
sleep 2
eval "$(xdotool getwindowgeometry --shell "$win")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$root/docs/screenshot-main.png"
pkill_target=$(pgrep -P "$demo" -f 'src/app/tolm3' || true)
[ -z "$pkill_target" ] || kill $pkill_target
