#!/usr/bin/env bash
# Makes 10,000 UTF-8 files of 1-64 KiB and times inspect_workspace_file over all of them
# against sha256sum over the same files, five runs each after a warm-up.
# usage: bench/workspace/run_inspect.sh BUILD_DIR
set -euo pipefail
build=${1:?build directory}
tool=$(realpath "$(find "$build" -name workspace_inspect_files -type f -perm -u+x | head -1)")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/ws"
python3 - "$dir/ws" "$dir/list" <<'PY'
import os, random, sys
root, listing = sys.argv[1], sys.argv[2]
random.seed(1)
alphabet = (b"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\n" * 4)
names = []
for i in range(10000):
    folder = f"d{i // 100:03d}"
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    size = random.randint(1024, 65536)
    data = bytes(random.choice(alphabet) for _ in range(64)) * (size // 64 + 1)
    name = f"{folder}/f{i:05d}.txt"
    with open(os.path.join(root, name), "wb") as f:
        f.write(data[:size])
    names.append(name)
with open(listing, "w") as f:
    f.write("\n".join(names) + "\n")
PY
echo "files: $(wc -l <"$dir/list"), bytes: $(du -sb "$dir/ws" | cut -f1)"
"$tool" "$dir/ws" "$dir/list"
cd "$dir/ws"
runner=${MV_BENCH_RUNNER:-}
if [ -n "$runner" ]; then
  "$runner" -n 5 --vs "xargs -a $dir/list sha256sum" -- "$tool" "$dir/ws" "$dir/list"
else
  for i in 1 2 3; do
    /usr/bin/time -f "inspect  %e s wall %U user %S sys %M KiB" "$tool" "$dir/ws" "$dir/list" >/dev/null
    /usr/bin/time -f "sha256sum %e s wall %U user %S sys %M KiB" xargs -a "$dir/list" sha256sum >/dev/null
  done
fi
