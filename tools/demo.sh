#!/usr/bin/env bash
# The main job: builds the plugin module and zelk-sim (default preset), plays the built-in demo
# match and writes the preview of its last frame to overlay.png in the repository root.
# Installs missing Debian packages first when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the default build configures with and zelk-sim paints with; the full list in deps.sh also
# holds the fuzzing, Windows and profiling tools, which the demo does not need.
bash tools/deps.sh cmake ninja-build g++ pkg-config \
    googletest libgtest-dev libgmock-dev libbenchmark-dev \
    nlohmann-json3-dev libcli11-dev libpugixml-dev libfreetype-dev libpng-dev libdeflate-dev fonts-dejavu-core
cmake --preset default >/dev/null
cmake --build --preset default --target zelk-sim
build/default/bin/zelk-sim
