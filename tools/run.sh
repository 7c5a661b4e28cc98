#!/usr/bin/env bash
# Installs what is missing, builds the program (not the tests and benchmarks),
# and starts it in its window.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh default marrowvale-ai
exec build/default/src/marrowvale-ai "$@"
