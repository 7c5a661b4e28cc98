#!/usr/bin/env bash
# Figures of the search, the listing's growth and the approved write, each against its floor in one run
# (paired_runs: whole processes in turn, the median of the pairs' ratios; see
# README.md): the search's CPU against `rg -j1 -i -F` over the same 500 files of
# 64 KiB with a query that matches nothing, so both read every file; the write
# against one process doing the same read, backup and four fsyncs. Then the command
# runner against posix_spawnp of "true" with the runner's pipes and working folder
# (README.md: Command runs), and its reaction times.
# usage: bench/workspace/run_tools.sh BUILD_DIR   (taskset -c 0,1 to pin)
set -euo pipefail
build=${1:?build directory}
tool() { realpath "$(find "$build" -name "$1" -type f -perm -u+x | head -1)"; }
search=$(tool workspace_search_files)
list=$(tool workspace_list_files)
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
# The listing's growth: a folder of 100 entries timed against one of 50, and 200
# against 100, so each ratio is one doubling (well under the 200 entries kept).
for n in 50 100 200; do
  mkdir -p "$dir/l$n"
  for i in $(seq 1 $n); do : >"$dir/l$n/e$i.txt"; done
done
"$paired" 11 list-growth-50-100 -- "$list" "$dir/l100" 2000 -- "$list" "$dir/l50" 2000
"$paired" 11 list-growth-100-200 -- "$list" "$dir/l200" 2000 -- "$list" "$dir/l100" 2000
"$paired" 11 write-20 -- "$write" "$dir/w" "$dir/backups" 20 -- \
  "$write" "$dir/w" "$dir/backups" 20 floor
time "$runs" runner 50
time "$runs" floor 50
"$runs" compare 15
"$runs" reaction 10
