#!/usr/bin/env bash
# Fails when a C++ or JavaScript file of the repository differs from what
# clang-format makes of it under .clang-format; with --fix, rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."
patterns=('*.cc' '*.h' '*.js' '*.mjs')
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- "${patterns[@]}")
else  # a source tree without its history (an export)
  mapfile -t files < <(find . \( -name build -o -name node_modules -o -name .git \) -prune -o \
    -type f \( -name '*.cc' -o -name '*.h' -o -name '*.js' -o -name '*.mjs' \) -print | sort)
fi
if [ "${1:-}" = --fix ]; then
  exec clang-format -i "${files[@]}"
fi
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  printf '%s\n' "$report" | sed -n '1,30p'
  echo "Files that differ from .clang-format:" >&2
  printf '%s\n' "$report" | grep -oE '^[^:]+:[0-9]+:[0-9]+: error' | cut -d: -f1 | sort -u >&2
  echo "tools/check_format.sh --fix rewrites them." >&2
  exit 1
fi
