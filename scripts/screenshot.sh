#!/usr/bin/env bash
# Draws the README's picture again: the chase view of the player's bike at
# gate 20 of the default track before the gate drops, as render_bench draws
# it offscreen on the generated data, 640 x 360.
#   scripts/screenshot.sh [FILE]   (default packaging/screenshots/chase-gate.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-packaging/screenshots/chase-gate.png}
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target render_bench data lines
mkdir -p "$(dirname "$out")"
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
  build/release/bin/render_bench --view chase --slot 20 --width 640 --height 360 --frames 3 --png "$out" >/dev/null
echo "$out: $(stat -c %s "$out") bytes"
