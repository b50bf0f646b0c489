#!/usr/bin/env bash
# Builds and runs every test suite, as CI does: the sanitizer build first, then each fuzz target
# for 30 s, the Windows build under Wine, clang 19 with libstdc++ and with libc++, a plain CMake
# build (no preset) that is installed and run from elsewhere, and last the default build, whose
# ctest summary closes the run. Installs missing Debian packages first when run as root.
#
# Here, where the compilers are ours to choose, warnings are errors; a user's own build keeps
# them as warnings.
set -euo pipefail
cd "$(dirname "$0")/.."

# Runs a command and says how long it took, so a slow run shows where its time went.
timed() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}

timed deps bash tools/deps.sh

# A preset's configure, build and test steps, as `cmake --workflow --preset NAME`, with warnings
# as errors; further arguments go to the configure step.
workflow() {
    local preset=$1
    shift
    cmake --preset "$preset" -DZELK_WARNINGS_AS_ERRORS=ON "$@"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
}

timed asan workflow asan

cmake --preset fuzz -DZELK_WARNINGS_AS_ERRORS=ON >/dev/null
timed fuzz bash fuzz/run.sh 30

timed windows workflow windows
# The validator's failure paths on every fixture module run under memcheck in the default build;
# the clang builds, there for the compiler and the standard library, keep the 1,000-cycle run.
timed clang workflow clang -DZELK_MEMCHECK_FIXTURES=OFF
timed clang-libcxx workflow clang-libcxx -DZELK_MEMCHECK_FIXTURES=OFF

# A user's build: plain CMake, the machine's compiler, Release. Then installed into a temporary
# prefix, whose zelk-sim plays the demo and validates the installed module from another folder.
plain_build_installed() {
    cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=Release -DZELK_WARNINGS_AS_ERRORS=ON \
        -DZELK_MEMCHECK_FIXTURES=OFF
    cmake --build build/plain --parallel "$(nproc)"
    ctest --test-dir build/plain --output-on-failure --parallel "$(nproc)" --exclude-regex memcheck
    prefix=$(mktemp -d)
    elsewhere=$(mktemp -d)
    trap 'rm -rf "$prefix" "$elsewhere"' EXIT
    cmake --install build/plain --prefix "$prefix"
    (cd "$elsewhere" && "$prefix/bin/zelk-sim" && test -s overlay.png &&
        "$prefix/bin/zelk-sim" validate --cycles 100)
}
timed plain plain_build_installed

# Last, so that its ctest summary closes the run.
workflow default
