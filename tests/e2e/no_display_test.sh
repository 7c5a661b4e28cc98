#!/usr/bin/env bash
# Without a display the program stops at start-up with status 101 and says why.
#   no_display_test.sh <program>
set -uo pipefail
program=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
HOME=$tmp XDG_DATA_HOME=$tmp/data timeout 30 env -u DISPLAY -u WAYLAND_DISPLAY "$program" \
  >"$tmp/out" 2>"$tmp/err"
status=$?
if [ "$status" != 101 ]; then
  echo "FAIL: exit status $status, not 101" >&2
  exit 1
fi
if ! grep -q "error while running Marrowvale AI: " "$tmp/err"; then
  echo "FAIL: standard error lacks the start-up failure text:" >&2
  cat "$tmp/err" >&2
  exit 1
fi
if [ -e "$tmp/data" ]; then
  echo "FAIL: a failed start created the data folder" >&2
  exit 1
fi
echo "exit status 101: $(head -1 "$tmp/err")"
