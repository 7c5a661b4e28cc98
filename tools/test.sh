#!/usr/bin/env bash
# Installs what is missing, checks the formatting, then builds and runs every
# test (tools/build_and_test.sh) in a network namespace that has only loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/check_format.sh
if [ -f tests/page/package.json ]; then
  (cd tests/page && npm install --no-audit --no-fund --loglevel=error)
fi
exec tools/loopback_only.sh tools/build_and_test.sh
