#!/usr/bin/env bash
# Builds and runs every test: the whole suite on the normal build under Xvfb
# and a D-Bus session, clang-tidy over the program's sources, short fuzz runs
# and the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the threaded parts under ThreadSanitizer. tools/test.sh runs it in a
# network namespace with only loopback, after installing what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitizers=$([ "${MV_SKIP_SANITIZERS:-0}" = 1 ] && echo 0 || echo 1)
# nproc counts only the cores this process may use (taskset, cgroup cpusets).
# Tests that start an engine take two of ctest's -j each and one of the two
# engine slots, so even on many cores no more than two engines run at once.
jobs=$(nproc)
tools/build.sh default

# The suite mostly waits on engines: clang-tidy and the AddressSanitizer
# build use the idle processors meanwhile, at the lowest priority so that
# the suite's own processes come first. Their output waits in logs.
mkdir -p build/logs
side() {
  nice -n 19 tools/tidy.sh build/default >build/logs/tidy.log 2>&1 || return 1
  if ((sanitizers)); then
    nice -n 19 tools/build.sh asan >build/logs/asan-build.log 2>&1 || return 2
  fi
}
side &
side_pid=$!
suite=0
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --preset default -j "$jobs" --timeout 600 \
  --resource-spec-file "$PWD/tests/engine_slots.json" || suite=$?
side_status=0
wait "$side_pid" || side_status=$?
cat build/logs/tidy.log
if ((side_status == 1)); then
  echo "clang-tidy found the above" >&2
elif ((side_status == 2)); then
  tail -n 60 build/logs/asan-build.log >&2
  echo "The AddressSanitizer build failed (build/logs/asan-build.log)" >&2
fi
if ((suite || side_status)); then
  exit 1
fi
if ((!sanitizers)); then
  exit 0
fi

# The ThreadSanitizer build runs beside the fuzzers and the AddressSanitizer tests.
nice -n 19 tools/build.sh tsan >build/logs/tsan-build.log 2>&1 &
tsan_pid=$!
# Short libFuzzer runs over every *_fuzz.cc; longer runs are a bench tool.
fuzz=0
ctest --preset fuzz -j "$jobs" || fuzz=$?
asan=0
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  dbus-run-session -- xvfb-run -a ctest --preset asan -j "$jobs" --timeout 600 || asan=$?
tsan_build=0
wait "$tsan_pid" || tsan_build=$?
if ((tsan_build)); then
  tail -n 60 build/logs/tsan-build.log >&2
  echo "The ThreadSanitizer build failed (build/logs/tsan-build.log)" >&2
fi
if ((fuzz || asan || tsan_build)); then
  exit 1
fi
# Only the tests of the pools, the HTTP client and the session store: GLib
# and GTK are not built for ThreadSanitizer.
ctest --preset tsan -j "$jobs" --timeout 600
