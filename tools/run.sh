#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program in its window.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh default
exec build/default/src/marrowvale-ai "$@"
