#!/usr/bin/env bash
# Takes a screenshot of the real main window under Xvfb, for a person to look at (this is no
# test). The program runs with the shipped virtual scanner and fresh settings of its own.
#
#   tools/screenshot.sh [output.png]        (default: <build>/screenshot.png)
#
# QUORVIX_BUILD_DIR names a built build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QUORVIX_BUILD_DIR:-$root/build}
out=${1:-$build/screenshot.png}
program=$build/QuorvixServer
if [ ! -x "$program" ]; then
  echo "screenshot: build the program first ($program is missing)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O1 -fPIC tools/grab_screen.cpp -o "$work/grab" $(pkg-config --cflags --libs Qt6Gui)
mkdir -m 700 "$work/run"
mkdir "$work/registry"

export XDG_RUNTIME_DIR=$work/run
export REGISTRY_HIVES_DIR=$work/registry
export TWAIN_SOURCES_DIR=${TWAIN_SOURCES_DIR:-$root/resources/scanner}
export QT_QPA_PLATFORM=xcb

# Inside the virtual display: start the program, give it time to show its window, grab the
# area around the window, then close the program as its close box would (SIGTERM).
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" >"$4/program.log" 2>&1 &
  pid=$!
  sleep "${SCREENSHOT_DELAY:-3}"
  "$2" "$3" 280 180 480 330
  kill -TERM "$pid"
  wait "$pid"
' screenshot "$program" "$work/grab" "$out" "$work"
echo "screenshot: $out"
