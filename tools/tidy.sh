#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the program's sources in src/ and config/
# with the compile commands of a configured build folder; any finding fails.
# Tests and fuzzers are left out: their case tables spell odd literals on purpose.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
# clang cannot read GCC's precompiled headers: it parses the headers themselves.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
sed -E 's# -Winvalid-pch -include [^ ]*/cmake_pch\.hxx##g' "$build/compile_commands.json" \
  >"$db/compile_commands.json"
run-clang-tidy -quiet -p "$db" -j "$(nproc)" \
  "^$PWD/(src|config)/(?!.*_(test|fuzz)\.cc$).*\.cc$"
