#!/usr/bin/env bash
# Builds and runs every test suite: the sanitizer build first, then each fuzz target for 30 s,
# then the Windows build under Wine, then the default build, whose ctest summary closes the
# run. Installs missing Debian packages first when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh
cmake --workflow --preset asan
bash fuzz/run.sh 30
cmake --workflow --preset windows
cmake --workflow --preset default
