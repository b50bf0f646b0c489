#!/usr/bin/env bash
# Builds and runs every test suite, as CI does: the sanitizer build first, then each fuzz target
# for 30 s, the Windows build under Wine, clang 19 with libstdc++ (and clang-tidy over its
# compile database) and with libc++, a plain CMake build (no preset) that is installed and run
# from elsewhere, and last the default build, whose ctest summary closes the run. Installs
# missing Debian packages first when run as root.
#
# Here, where the compilers are ours to choose, warnings are errors: each build is the ci-
# preset of the user's preset of that name (CMakePresets.json), in build/ci-NAME. A user's own
# build keeps them as warnings.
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

timed asan cmake --workflow --preset ci-asan

timed fuzz env ZELK_FUZZ_PRESET=ci-fuzz bash fuzz/run.sh 30

timed windows cmake --workflow --preset ci-windows
timed clang cmake --workflow --preset ci-clang
timed tidy bash tools/tidy.sh ci-clang
timed clang-libcxx cmake --workflow --preset ci-clang-libcxx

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
cmake --workflow --preset ci-default
