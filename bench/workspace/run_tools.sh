#!/usr/bin/env bash
# Figures of the search and the approved write, each against its floor in one run
# (paired_runs: whole processes in turn, the median of the pairs' ratios; see
# README.md): the search's CPU against `rg -j1 -i -F` over the same 500 files of
# 64 KiB with a query that matches nothing, so both read every file; the write
# against one process doing the same read, backup and four fsyncs. Then the command
# runner against posix_spawn + waitpid of /bin/true, and its reaction times.
# usage: bench/workspace/run_tools.sh BUILD_DIR   (taskset -c 0,1 to pin)
set -euo pipefail
build=${1:?build directory}
tool() { realpath "$(find "$build" -name "$1" -type f -perm -u+x | head -1)"; }
search=$(tool workspace_search_files)
write=$(tool workspace_write_files)
runs=$(tool workspace_command_runs)
paired=$(tool workspace_paired_runs)
dir=$(mktemp -d "${MV_BENCH_DIR:-/var/tmp}/mv-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/ws" "$dir/w" "$dir/backups"
python3 - "$dir/ws" <<'PY'
import os, random, sys
random.seed(2)
words = [b"alpha", b"Beta", b"gamma", b"DELTA", b"epsilon", b"zeta", b"eta", b"Theta"]
for i in range(500):
    out = bytearray()
    while len(out) < 65536:
        out += b" ".join(random.choice(words) for _ in range(12)) + b"\n"
    data = bytes(out[:65535]) + b"\n"
    if i % 50 == 0:
        data = data[:1000] + b"the Needle here\n" + data[1016:]
    open(os.path.join(sys.argv[1], f"f{i:03d}.txt"), "wb").write(data)
PY
# Half the tree, to show the growth per doubling (copies: a hard link would be refused).
mkdir -p "$dir/half"
for i in $(seq -f %03g 0 249); do cp "$dir/ws/f$i.txt" "$dir/half/"; done
"$paired" 11 search-250 -- "$search" "$dir/half" qqxqq -- rg -j1 -i -F qqxqq "$dir/half"
"$paired" 11 search-500 -- "$search" "$dir/ws" qqxqq -- rg -j1 -i -F qqxqq "$dir/ws"
"$paired" 11 write-20 -- "$write" "$dir/w" "$dir/backups" 20 -- \
  "$write" "$dir/w" "$dir/backups" 20 floor
if command -v farm-bench >/dev/null; then
  farm-bench -n 7 --timeout 400 --vs "$runs spawn 50" -- "$runs" runner 50
else
  time "$runs" runner 50
  time "$runs" spawn 50
fi
"$runs" reaction 10
