#!/usr/bin/env bash
# Inspects every file of trees of 2,000, 4,000, 8,000 and 10,000 UTF-8 files of 64 KiB,
# each against `openssl dgst -sha256` over the same files in one process: the same
# SHA-256 code over the same bytes, so the ratio is what the path rules, the guarded
# open and the review add. The 2,000 -> 4,000 -> 8,000 steps show the growth per
# doubling (the program's CPU median of one size over the size before).
# usage: bench/workspace/run_inspect.sh BUILD_DIR [PAIRS]   (taskset -c 0,1 to pin)
set -euo pipefail
build=${1:?build directory}
pairs=${2:-11}
tool() { realpath "$(find "$build" -name "$1" -type f -perm -u+x | head -1)"; }
inspect=$(tool workspace_inspect_files)
paired=$(tool workspace_paired_runs)
dir=$(mktemp -d "${MV_BENCH_DIR:-/var/tmp}/mv-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/ws"
python3 - "$dir/ws" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(1)
alphabet = b"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\n" * 4
line = bytes(random.choice(alphabet) for _ in range(64))
for i in range(10000):
    folder = f"d{i // 100:03d}"
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    with open(os.path.join(root, folder, f"f{i:05d}.txt"), "wb") as f:
        f.write(line * 1024)
PY
cd "$dir/ws"
find . -name '*.txt' | sed 's|^\./||' | sort >"$dir/all"
previous=
for count in 2000 4000 8000 10000; do
  head -n "$count" "$dir/all" >"$dir/list"
  mapfile -t files <"$dir/list"
  "$paired" "$pairs" "inspect-$count" -- "$inspect" "$dir/ws" "$dir/list" -- \
    openssl dgst -sha256 "${files[@]}" | tee "$dir/figures"
  cpu=$(awk '$2 == "cpu" { print $3 }' "$dir/figures")
  if [ -n "$previous" ] && [ $((count % previous_count)) -eq 0 ]; then
    awk -v a="$previous" -v b="$cpu" -v n="$previous_count" -v m="$count" \
      'BEGIN { printf "growth %d -> %d files: %.2fx CPU\n", n, m, b / a }'
  fi
  previous=$cpu previous_count=$count
done
