#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the program's sources in src/ and config/,
# each on its own with the compile commands of the tidy preset (configured
# only: the builds compile sources in batches); any finding fails.
# Tests and fuzzers are left out: their case tables spell odd literals on purpose.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tidy >/dev/null
run-clang-tidy -quiet -p build/tidy -j "$(nproc)" \
  "^$PWD/(src|config)/(?!.*_(test|fuzz)\.cc$).*\.cc$"
