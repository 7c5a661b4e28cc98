#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the program's sources in src/ and config/
# with the compile commands of a configured build folder; any finding fails.
# Tests and fuzzers are left out: their case tables spell odd literals on
# purpose. So are the files that use std::source_location: libstdc++ 12 needs
# a builtin for it that clang 14 (Debian 12's clang-tidy) lacks.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
mapfile -t sources < <(find src config -name '*.cc' ! -name '*_test.cc' ! -name '*_fuzz.cc' | sort)
checked=()
for f in "${sources[@]}"; do
  grep -q -e '<source_location>' -e '"base/fatal_stop.h"' "$f" || checked+=("$PWD/$f")
done
pattern="^($(printf '%s\n' "${checked[@]}" | sed 's/[.+]/\\&/g' | paste -sd'|'))\$"
run-clang-tidy -quiet -p "$build" -j "$(nproc)" "$pattern"
