#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the program and the tests need.
# Quick when everything is in place: apt runs only for missing packages.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-qpa-plugins libgl-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs
  libasio-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth iproute2 util-linux libcap2-bin procps
  openbox trayer xdotool wmctrl x11-utils locales strace
)
if [ "${1:-}" = "--run-only" ]; then
  packages=(build-essential cmake ninja-build qt6-base-dev qt6-qpa-plugins libgl-dev
            libjpeg62-turbo-dev libasio-dev nlohmann-json3-dev libgtest-dev libgmock-dev
            libcap2-bin)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo for: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
