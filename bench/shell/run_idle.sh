#!/usr/bin/env bash
# Idle CPU with a focused text field, the program beside the bare WebKitGTK
# window:
#   bench/shell/run_idle.sh build/default [seconds] [settle seconds]
# The program starts signed in against the stand-in service (a plain session
# file of the stand-in's ready-made account), so its chat input has the focus
# as after sign-in; the shell and the bare window show the bench page with its
# field focused. Each window gets the keyboard (xdotool), is left alone for the
# settle time (past the desktop's caret blink timeout, 10 s by default), then
# the CPU of its whole process tree is read from /proc over the measured span.
# It runs itself in a network namespace with only loopback, under a display
# and a D-Bus session of its own; pin it (`taskset -c 0,1 ...`) for figures.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/shell/process_tree.sh
. "$here/process_tree.sh"
if [ -z "${MV_NETNS:-}" ]; then
  exec "$here/../../tools/loopback_only.sh" dbus-run-session -- \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
build=$(cd "$1" && pwd)
seconds=${2:-60}
settle=${3:-15}
app=$build/src/marrowvale-ai
shell_app=$build/bench/shell/shell_bench_app
bare=$build/bench/shell/bare_window
page=$build/bench/shell/page
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
mkdir -p "$HOME"
# The stand-in's account that exists from its start.
mkdir -p -m 0700 "$XDG_DATA_HOME/com.marrowvaleai.app"
(umask 077 && printf 'devsid_0123456789abcdef' >"$XDG_DATA_HOME/com.marrowvaleai.app/session")

# User + system clock ticks of each process, as "pid ticks" lines.
ticks() {
  local p
  for p in "$@"; do
    awk -v p="$p" '{sub(/.*\) /, ""); print p, $12 + $13}' /proc/"$p"/stat 2>/dev/null || true
  done
}
idle() {
  local label=$1; shift
  "$@" >/dev/null 2>&1 &
  local pid=$! wid pids
  wid=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" | head -n 1)
  xdotool windowfocus --sync "$wid"
  sleep "$settle"
  pids=$(tree_pids "$pid")
  ticks $pids >"$tmp/before"
  sleep "$seconds"
  ticks $pids >"$tmp/after"
  local main
  main=$(awk -v p="$pid" 'NR == FNR {t[$1] = $2; next} $1 == p {print $2 - t[$1]}' \
    "$tmp/before" "$tmp/after")
  local all
  all=$(awk 'NR == FNR {t[$1] = $2; next} ($1 in t) {s += $2 - t[$1]} END {print s}' \
    "$tmp/before" "$tmp/after")
  for p in $(echo "$pids" | tr ' ' '\n' | tac); do kill -9 "$p" 2>/dev/null || true; done
  wait "$pid" 2>/dev/null || true
  awk -v l="$label" -v a="$all" -v m="$main" -v s="$seconds" -v hz="$(getconf CLK_TCK)" \
    -v n="$(echo "$pids" | wc -w)" 'BEGIN {
      printf "idle, %s: %.2f %% of a core (UI process %.2f %%, %d processes, %d s)\n",
        l, 100 * a / hz / s, 100 * m / hz / s, n, s }'
}
coproc standin { exec node "$here/../../tests/standin/server.mjs" --port 0 --https-port 0 --exit-with-stdin; }
read -r ports <&"${standin[0]}"
api=http://127.0.0.1:$(sed -n 's/.*"http":\([0-9]*\).*/\1/p' <<<"$ports")
idle "program signed in, chat input focused" env MARROWVALE_API="$api" "$app"
idle "shell with the bench page, field focused" "$shell_app" focus
idle "bare window with the bench page, field focused" "$bare" "$page" 'index.html?mode=focus'
standin_in=${standin[1]}
exec {standin_in}>&-
wait "$standin_PID"
