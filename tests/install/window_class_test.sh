#!/usr/bin/env bash
# The installed program's window carries the WM_CLASS that its desktop entry
# names as StartupWMClass, so a dock groups the window under the entry's icon.
# Runs in a network namespace with only loopback, against the stand-in.
#   window_class_test.sh <build folder> <x11_probe> <source folder>
set -euo pipefail
if [ -z "${MV_NETNS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then isolate=(unshare --net); else isolate=(unshare --user --map-root-user --net); fi
  exec "${isolate[@]}" -- env MV_NETNS=1 "$0" "$@"
fi
if [ -z "${MV_E2E_BUS:-}" ]; then
  ip link set lo up
  # The outer session's bus may be an abstract socket of the other namespace.
  exec env -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS MV_E2E_BUS=1 dbus-run-session -- "$0" "$@"
fi
build=$1 probe=$2 source=$3
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; sed 's/^/  program: /' "$tmp/log" >&2 || true; exit 1; }
: >"$tmp/log"

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
wm_class=$(sed -n 's/^StartupWMClass=//p' "$prefix/share/applications/com.marrowvaleai.app.desktop")
[ -n "$wm_class" ] || fail "the desktop entry names no StartupWMClass"

# The stand-in ends when this script does (its standard input closes).
coproc standin { exec node "$source/tests/standin/server.mjs" --port 0 --https-port 0 --exit-with-stdin; }
read -r -t 60 ports <&"${standin[0]}" || fail "the stand-in did not start"
base=http://127.0.0.1:$(echo "$ports" | sed 's/.*"http":\([0-9]*\).*/\1/')

export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
mkdir -p "$HOME"
MARROWVALE_API=$base "$prefix/bin/marrowvale-ai" >"$tmp/log" 2>&1 &
pid=$!

# By process as well as title: parallel tests may show other windows so named.
ids=$(timeout 120 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^Marrowvale AI$') ||
  fail "no window titled 'Marrowvale AI' within 120 s"
wid=${ids%%$'\n'*}
classes=$("$probe" class "$wid") || fail "the window has no WM_CLASS"
[ "$classes" = "$wm_class"$'\n'"$wm_class" ] ||
  fail "WM_CLASS is \"${classes//$'\n'/\", \"}\", the entry names \"$wm_class\""

# The page reached the stand-in: the program runs against it, not the service.
deadline=$((SECONDS + 120))
seen() { node -e 'fetch(process.argv[1]).then((r) => r.json()).then((l) => process.exit(l.requests.length ? 0 : 1))' "$base/__log"; }
until seen; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the program never called the stand-in"
  sleep 0.2
done

"$probe" close "$wid" || fail "could not send WM_DELETE_WINDOW"
status=0
timeout 60 tail --pid="$pid" -f /dev/null || fail "the program did not end within 60 s of the close"
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status after the window closed, not 0"
echo "window WM_CLASS \"$wm_class\" matches the entry's StartupWMClass"
