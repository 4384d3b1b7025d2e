#!/usr/bin/env bash
# Redraws the program's pictures into resources/images (they are committed; run this only
# after changing tools/draw_images.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O1 -fPIC tools/draw_images.cpp -o "$out/draw_images" $(pkg-config --cflags --libs Qt6Gui)
mkdir -p resources/images
"$out/draw_images" resources/images
echo "pictures written to resources/images"
