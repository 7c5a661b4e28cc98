#!/usr/bin/env bash
# Shell against the bare WebKitGTK window, side by side:
#   bench/shell/run_bench.sh build/default [runs]
# It runs itself in a network namespace with only loopback, under a display
# and a D-Bus session of its own.
# Start (launch -> DOMContentLoaded, launch -> first answered invoke: the
# process ends at the page's mark, so its whole run is the figure), round
# trips, 1,000 concurrent invokes, and memory of the whole process tree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/shell/process_tree.sh
. "$here/process_tree.sh"
if [ -z "${MV_NETNS:-}" ]; then
  exec "$here/../../tools/loopback_only.sh" dbus-run-session -- \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
build=$(cd "$1" && pwd)
runs=${2:-10}
app=$build/src/marrowvale-ai
shell_app=$build/bench/shell/shell_bench_app
bare=$build/bench/shell/bare_window
page=$build/bench/shell/page
ui=$here/../../ui
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
mkdir -p "$HOME"

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
# Wall and CPU (user + system) seconds of one whole run, as "wall cpu".
timed() {
  /usr/bin/time -f '%e %U %S' -o "$tmp/t" "$@" >/dev/null 2>&1 || true
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$tmp/t"
}

# Start: the two in turn, shell then floor, one pair at a time, so a drift of
# the machine's speed reaches both; the figure is the median of the pairs'
# ratios. Both decide compositing and the sandbox for themselves.
for mode in dcl invoke; do
  : >"$tmp/pairs"
  timed "$shell_app" "$mode" >/dev/null
  timed "$bare" "$page" "index.html?mode=$mode" >/dev/null
  for _ in $(seq "$runs"); do
    read -r aw ac < <(timed "$shell_app" "$mode")
    read -r bw bc < <(timed "$bare" "$page" "index.html?mode=$mode")
    echo "$aw $ac $bw $bc" >>"$tmp/pairs"
  done
  col() { awk -v c="$1" '{print $c}' "$tmp/pairs" | median; }
  ratio() { awk -v a="$1" -v b="$2" '{print $a / $b}' "$tmp/pairs" | median | xargs printf '%.2f'; }
  echo "start to $mode ($runs pairs, medians): shell $(col 1) s wall, $(col 2) s CPU;" \
    "floor $(col 3) s wall, $(col 4) s CPU; pairwise ratio wall $(ratio 1 3), CPU $(ratio 2 4)"
done

# Round trips: p50/p99 of 3,000 sequential invokes and 1,000 at once, per run;
# the medians over the runs, shell and bare in turn.
field() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p"; }
for name in conc p50 p99; do : >"$tmp/s_$name"; : >"$tmp/b_$name"; done
for _ in $(seq "$runs"); do
  "$shell_app" rtt >"$tmp/s" 2>/dev/null
  "$bare" "$page" 'index.html?mode=rtt' >"$tmp/b" 2>/dev/null
  for side in s b; do
    field concurrent_1000_ms <"$tmp/$side" >>"$tmp/${side}_conc"
    field p50_us <"$tmp/$side" >>"$tmp/${side}_p50"
    field p99_us <"$tmp/$side" >>"$tmp/${side}_p99"
  done
done
for name in p50 p99 conc; do
  a=$(median <"$tmp/s_$name"); b=$(median <"$tmp/b_$name")
  unit=$([ "$name" = conc ] && echo "ms for 1,000 at once" || echo "us per sequential round trip ($name)")
  echo "invoke $unit: shell $a, bare $b, ratio $(awk -v a="$a" -v b="$b" 'BEGIN{printf "%.2f", a/b}')"
done

# Resident memory of a process and every descendant (web, network, sandbox).
memory() {
  local label=$1; shift
  "$@" >/dev/null 2>&1 &
  local pid=$! rss=0 pss=0 p pids
  timeout 30 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null || true
  sleep 3
  pids=$(tree_pids "$pid")
  for p in $pids; do
    rss=$((rss + $(awk '/^VmRSS/ {print $2}' /proc/"$p"/status 2>/dev/null || echo 0)))
    pss=$((pss + $(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)))
  done
  for p in $(echo "$pids" | tr ' ' '\n' | tac); do kill -9 "$p" 2>/dev/null || true; done
  wait "$pid" 2>/dev/null || true
  echo "memory, $label: RSS $((rss / 1024)) MiB, PSS $((pss / 1024)) MiB ($(echo "$pids" | wc -w) processes)"
}
# The program asks the service at start: the stand-in answers, on loopback.
coproc standin { exec node "$here/../../tests/standin/server.mjs" --port 0 --https-port 0 --exit-with-stdin; }
read -r ports <&"${standin[0]}"
api=http://127.0.0.1:$(sed -n 's/.*"http":\([0-9]*\).*/\1/p' <<<"$ports")
memory "program with the real page" env MARROWVALE_API="$api" "$app"
memory "bare window with the real page" "$bare" "$ui" index.html
memory "shell with the bench page" "$shell_app" idle
memory "bare window with the bench page" "$bare" "$page" 'index.html?mode=idle'
standin_in=${standin[1]}
exec {standin_in}>&-
wait "$standin_PID"
