#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, runs clang-tidy over
# the program's sources, and runs every test: the whole suite on the normal
# build under Xvfb and a D-Bus session, short fuzz runs, then the unit tests
# under AddressSanitizer and UndefinedBehaviorSanitizer and the threaded parts
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/check_format.sh
if [ -f tests/page/package.json ]; then
  (cd tests/page && npm install --no-audit --no-fund --loglevel=error)
fi
# nproc counts only the cores this process may use (taskset, cgroup cpusets).
# Tests that start an engine take two of ctest's -j each and one of the two
# engine slots, so even on many cores no more than two engines run at once.
jobs=$(nproc)
tools/build.sh default
tools/tidy.sh build/default
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --preset default -j "$jobs" --timeout 600 \
  --resource-spec-file "$PWD/tests/engine_slots.json"
# Short libFuzzer runs over every *_fuzz.cc; longer runs are a bench tool.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMV_FUZZ=ON >/dev/null
cmake --build build/fuzz --target mv_fuzzers -j "$jobs"
ctest --test-dir build/fuzz -L fuzz --output-on-failure
if [ "${MV_SKIP_SANITIZERS:-0}" != 1 ]; then
  tools/build.sh asan
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    dbus-run-session -- xvfb-run -a ctest --preset asan -j "$jobs" --timeout 600
  # Only the tests of the pools, the HTTP client and the session store: GLib
  # and GTK are not built for ThreadSanitizer.
  tools/build.sh tsan
  ctest --preset tsan -j "$jobs" --timeout 600
fi
