#!/usr/bin/env bash
# Builds the server and runs it with the shipped virtual scanner, so that it can be tried at
# once: select the scanner, enter a description, start the server, and scan with
#   build/quorvix-client
#
# Environment (all optional):
#   TWAIN_SOURCES_DIR   folder of scanner descriptions (default: resources/scanner)
#   REGISTRY_HIVES_DIR  settings folder (default: ${XDG_DATA_HOME:-~/.local/share}/QuorvixServer/registry)
#   QUORVIX_BUILD_DIR   an already configured build folder to use instead of the dev preset's build/
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

say() { echo "run: $*"; }

tools/install-deps.sh --run-only
if [ -n "${QUORVIX_BUILD_DIR:-}" ]; then
  build=$QUORVIX_BUILD_DIR
else
  build=$root/build
  cmake --preset dev >/dev/null
fi
# Only what a run needs: the program, its source manager library and the client.
cmake --build "$build" -j "$(nproc)" --target QuorvixServer twain32 quorvix-client
program=$build/QuorvixServer
if [ ! -x "$program" ]; then
  echo "run: the program is not complete yet: $program does not exist." >&2
  exit 1
fi

export TWAIN_SOURCES_DIR="${TWAIN_SOURCES_DIR:-$root/resources/scanner}"
say "scanner descriptions: $TWAIN_SOURCES_DIR"

# The program finds the same folder by itself; naming it here keeps the two in step.
hives="${REGISTRY_HIVES_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/QuorvixServer/registry}"
export REGISTRY_HIVES_DIR=$hives
say "settings (registry hives): $hives"

hklm="$hives/HKEY_LOCAL_MACHINE.reg"
if [ ! -e "$hklm" ]; then
  mkdir -p "$hives"
  host=$(hostname 2>/dev/null || echo this machine)
  description="Quorvix Server on ${host}"
  description=${description//\\/\\\\}
  description=${description//\"/\\\"}
  printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennick\\QuorvixServer]\r\n"Scanner"="Quorvix Virtual Scanner"\r\n"Description"="%s"\r\n"AutoStart"="1"\r\n\r\n' \
    "$description" >"$hklm.tmp"
  mv "$hklm.tmp" "$hklm"
  say "first use: stored the description \"Quorvix Server on ${host}\", the scanner \"Quorvix Virtual Scanner\""
  say "  and auto-start, so the server comes up serving (change them in the window)."
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  say "no display: running on Qt's offscreen platform; the window is not visible, the log follows here."
fi

# Ports 395 and 396 lie below 1024.
if [ "$(id -u)" -ne 0 ]; then
  grant="setcap cap_net_bind_service=+ep $program"
  if getcap "$program" 2>/dev/null | grep -q cap_net_bind_service; then
    :
  elif ! command -v setcap >/dev/null; then
    say "cannot bind ports 395/396: not root, and setcap (package libcap2-bin) is missing."
  elif ! command -v sudo >/dev/null; then
    say "cannot bind ports 395/396: not root, and no sudo to run '$grant'."
    say "  Run this script as root, or run that command as root after each build; the window works without it."
  elif sudo $grant; then
    say "granted cap_net_bind_service to $program (sudo setcap) so it can bind ports 395/396."
  else
    say "cannot bind ports 395/396: not root, and 'sudo $grant' failed."
    say "  Run this script as root, or grant the capability yourself; the window works without it."
  fi
fi

say "starting $program (close the window or press Ctrl+C to stop)"
exec "$program"
