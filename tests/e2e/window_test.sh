#!/usr/bin/env bash
# The real program under the test display: its window "Marrowvale AI" opens at
# 980x760 and draws the page; closing it ends the process with status 0.
#   window_test.sh <program> <x11_probe> <screenshot folder>
set -euo pipefail
# A session bus of its own: one autolaunched on the shared display would keep
# this test's deleted folders as its environment and break later programs.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${MV_E2E_BUS:-}" ]; then
  exec env MV_E2E_BUS=1 dbus-run-session -- "$0" "$@"
fi
program=$1 probe=$2 shots=$3
tmp=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; sed 's/^/  program: /' "$tmp/log" >&2 || true; exit 1; }

# A profile of its own: never the user's.
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
mkdir -p "$HOME"
"$program" >"$tmp/log" 2>&1 &
pid=$!

# Every wait below ends on what it waits for; its bound only stops a hang.
# Prints the window's geometry once it is $2, or its last one after 60 s.
geometry_becomes() {
  local want=$1 got= deadline=$((SECONDS + 60))
  while :; do
    got=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')
    if [ "$got" = "$want" ] || [ "$SECONDS" -ge "$deadline" ]; then break; fi
    sleep 0.1
  done
  echo "$got"
}

# By process as well as title: parallel tests may show other windows so named.
ids=$(timeout 120 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^Marrowvale AI$') ||
  fail "no window titled 'Marrowvale AI' within 120 s"
wid=${ids%%$'\n'*}
geometry=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "980x760" ] || fail "window is $geometry, not 980x760"

# The icon embedded in the program is the window's.
icon=$("$probe" icon "$wid") || fail "the window has no icon"
[ "$icon" = "128x128" ] || fail "window icon sizes: $icon"

# The minimum size holds even without a window manager: the X server applies
# 200x200 at once, and the program restores its floor when it handles the
# configure event, which may take a while on a busy machine.
xdotool windowsize "$wid" 200 200
small=$(geometry_becomes 380x520)
[ "$small" = "380x520" ] || fail "shrunk to $small, below the 380x520 minimum"
xdotool windowsize "$wid" 980 760
back=$(geometry_becomes 980x760)
[ "$back" = "980x760" ] || fail "did not grow back to 980x760 (is $back)"

# The page has drawn once the window is no longer one flat colour.
mkdir -p "$shots"
shot=$shots/main-window.png
drawn=0 deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  import -window "$wid" "$shot" 2>/dev/null || true
  if [ -s "$shot" ] && [ "$(convert "$shot" -format '%[fx:standard_deviation>0.01]' info:)" = 1 ]; then
    drawn=1
    break
  fi
  sleep 0.25
done
[ "$drawn" = 1 ] || fail "the window never drew the page"
echo "screenshot: $shot"

"$probe" close "$wid" || fail "could not send WM_DELETE_WINDOW"
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the process did not end within 60 s of the close"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status after the window closed, not 0"
echo "window opened at 980x760 with its icon, drew the page, exit status 0 after close"
