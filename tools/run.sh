#!/usr/bin/env bash
# Builds the server and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --run-only
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
if [ ! -x build/QuorvixServer ]; then
  echo "run: the program is not complete yet: build/QuorvixServer does not exist." >&2
  exit 1
fi
exec build/QuorvixServer
