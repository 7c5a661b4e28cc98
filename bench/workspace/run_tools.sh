#!/usr/bin/env bash
# Figures of the search, the approved write and the command runner, each against its
# yardstick: rg -i -F over the same 500 files of 64 KiB, dd conv=fsync of the same
# bytes twice, posix_spawnp of "true" with the
# runner's pipes and working folder (bench/workspace/README.md); then the runner's reaction times.
# usage: bench/workspace/run_tools.sh BUILD_DIR   (farm-bench used when on PATH)
set -euo pipefail
build=${1:?build directory}
tool() { realpath "$(find "$build" -name "$1" -type f -perm -u+x | head -1)"; }
search=$(tool workspace_search_files)
write=$(tool workspace_write_files)
runs=$(tool workspace_command_runs)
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
head -c 65536 /dev/urandom >"$dir/src"
if command -v farm-bench >/dev/null; then
  farm-bench -n 11 --vs "rg -i -F needle $dir/ws" -- "$search" "$dir/ws" needle
  farm-bench -n 11 --vs "sh -c 'for i in \$(seq 20); do dd if=$dir/src of=$dir/w/a bs=64k conv=fsync status=none; dd if=$dir/src of=$dir/w/b bs=64k conv=fsync status=none; done'" \
    -- "$write" "$dir/w" "$dir/backups" 20
  farm-bench -n 7 --timeout 400 --vs "$runs floor 50" -- "$runs" runner 50
else
  time "$search" "$dir/ws" needle
  time rg -i -F needle "$dir/ws" >/dev/null
  time "$write" "$dir/w" "$dir/backups" 20
  time "$runs" runner 50
  time "$runs" floor 50
fi
"$runs" compare 15
"$runs" reaction 10
