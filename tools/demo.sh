#!/usr/bin/env bash
# The main job: builds the plugin module and zelk-sim (default preset), plays the built-in demo
# match and writes the preview of its last frame to overlay.png in the repository root.
# Installs missing Debian packages first when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

# The packages the default build configures with and zelk-sim paints with (the demo group of
# tools/packages).
bash tools/deps.sh --demo
cmake --preset default >/dev/null
cmake --build --preset default --target zelk-sim
build/default/bin/zelk-sim
