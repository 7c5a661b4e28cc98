#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the program's sources in src/ and config/
# with the compile commands of a configured build folder; any finding fails.
# Tests and fuzzers are left out: their case tables spell odd literals on purpose.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
run-clang-tidy -quiet -p "$build" -j "$(nproc)" \
  "^$PWD/(src|config)/(?!.*_(test|fuzz)\.cc$).*\.cc$"
