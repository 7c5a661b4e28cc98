#!/usr/bin/env bash
# Configures and builds one preset (default unless named): everything it
# builds, or only the targets named after it.
#   tools/build.sh [preset [target...]]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
shift || true
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" ${1:+--target "$@"}
