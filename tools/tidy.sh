#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the program's sources in src/ and config/
# with the compile commands of a configured build folder; any finding fails.
# Where the build compiles sources in batches, each batch of the program's own
# libraries and executable is checked as one: its headers are matched once.
# Tests and fuzzers are left out: their case tables spell odd literals on purpose.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
sources="$PWD/(src|config)/(?!.*_(test|fuzz)\.cc$).*\.cc"
batches="$build/(src|config)/(.*/)?CMakeFiles/(?!mv_[a-z_]*_tests\.dir/)[^/]+\.dir/Unity/unity_[0-9]+_cxx\.cxx"
# clang reads the g++ command lines: under the build's -Werror (MV_WERROR) its
# own warnings, g++'s options it does not know among them, would fail the check.
run-clang-tidy -quiet -p "$build" -j "$(nproc)" -extra-arg=-Wno-error "^($sources|$batches)$"
