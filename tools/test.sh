#!/usr/bin/env bash
# Builds and runs every test suite, as CI does: the plugin module alone first, then the sanitizer
# build, each fuzz target for 30 s, the Windows build under Wine, clang 19 with libstdc++ (and
# clang-tidy over its compile database) and with libc++, a plain CMake build (no preset) that is
# installed and run from elsewhere, the release kits built twice from two clones and compared,
# then run from elsewhere, and last the default build, whose ctest summary closes the run.
# Installs missing Debian packages first when run as root.
#
# Here, where the compilers are ours to choose, warnings are errors: each build is the ci-
# preset of the user's preset of that name (CMakePresets.json), in build/ci-NAME. A user's own
# build keeps them as warnings.
set -euo pipefail
cd "$(dirname "$0")/.."

# Temporary folders, removed when the script ends however it ends. Stages add theirs to the list
# instead of setting a trap of their own, which would replace this one.
scratch=()
trap 'rm -rf "${scratch[@]}"' EXIT

# Runs a command and says how long it took, so a slow run shows where its time went.
timed() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}

timed deps bash tools/deps.sh

# The plugin module and the host alone, with every package the rest needs hidden from
# find_package (ci-plugin), then installed: nothing but CMake and the compiler.
plugin_alone() {
    local prefix
    prefix=$(mktemp -d)
    scratch+=("$prefix")
    cmake --workflow --preset ci-plugin
    cmake --install build/ci-plugin --prefix "$prefix"
    test -f "$prefix/lib/zelk/ZELKPlugin.so" && test -f "$prefix/lib/libzelkhost.so"
}
timed plugin plugin_alone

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
        -DZELK_MEMCHECK_FIXTURES=OFF -DZELK_SHRINK_EVERY_FIXTURE=OFF
    cmake --build build/plain --parallel "$(nproc)"
    ctest --test-dir build/plain --output-on-failure --parallel "$(nproc)" --exclude-regex memcheck
    local prefix elsewhere
    prefix=$(mktemp -d)
    elsewhere=$(mktemp -d)
    scratch+=("$prefix" "$elsewhere")
    cmake --install build/plain --prefix "$prefix"
    (cd "$elsewhere" && "$prefix/bin/zelk-sim" && test -s overlay.png &&
        "$prefix/bin/zelk-sim" validate --cycles 100)
}
timed plain plain_build_installed

# The release kits (tools/release.sh), built twice from clones of this commit at two paths of
# different lengths, one after the other: they must be the same bytes, and each must carry the
# record of this commit, this machine's compilers and the pinned sources (tools/check-buildinfo.sh).
# Then each kit, unpacked in a folder of its own, plays the demo and validates its module: the
# Windows one under Wine. A failed run leaves its folder for a look.
release_reproducible() {
    local work commit clone
    work=$(mktemp -d)
    commit=$(git rev-parse HEAD)
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) && export SOURCE_DATE_EPOCH
    for clone in a bb-a-longer-path; do
        git clone -q --no-checkout . "$work/$clone"
        git -C "$work/$clone" checkout -q "$commit"
        bash "$work/$clone/tools/release.sh" "$work/$clone-dist" >"$work/$clone.log" 2>&1 ||
            { cat "$work/$clone.log" && return 1; }
    done
    compare_releases "$work/a-dist" "$work/bb-a-longer-path-dist" "$work/compare"
    cat "$work/a-dist/SHA256SUMS"
    bash tools/check-buildinfo.sh "$work/a-dist"/*.tar.gz "$work/a-dist"/*.zip
    run_kits "$work/a-dist" "$work/run"
    rm -rf "$work"
}

# Unpacks an archive of the release into a folder.
unpack() {
    mkdir -p "$2"
    case $1 in
    *.tar.gz) tar -xzf "$1" -C "$2" ;;
    *.zip) unzip -q "$1" -d "$2" ;;
    esac
}

# Fails when release folders A and B differ, naming each archive whose checksum differs and the
# files in it that do (diffoscope, where it is installed, shows how).
compare_releases() {
    local a=$1 b=$2 apart=$3 sum name
    cmp -s "$a/SHA256SUMS" "$b/SHA256SUMS" && return 0
    while read -r sum name; do
        grep -qx "$sum  $name" "$b/SHA256SUMS" && continue
        echo "release: $name differs between two builds of one commit"
        unpack "$a/$name" "$apart/$name/a"
        unpack "$b/$name" "$apart/$name/b"
        diff -rq "$apart/$name/a" "$apart/$name/b" || true
        if command -v diffoscope >/dev/null; then diffoscope "$a/$name" "$b/$name" || true; fi
    done <"$a/SHA256SUMS"
    return 1
}

# Unpacks the kits of release folder DIST under RUN and runs each from another folder there. Each
# kit's demo writes overlay.png byte for byte as the README's picture: the same FreeType, the
# same font and the same zlib on both.
run_kits() {
    local dist=$1 run=$2 root=$PWD kit examples wine=/usr/lib/wine/wine64
    unpack "$dist"/*-linux-x86_64.tar.gz "$run/linux"
    kit=$(echo "$run"/linux/*)
    mkdir -p "$run/linux-demo"
    (cd "$run/linux-demo" && "$kit/bin/zelk-sim" --version && "$kit/bin/zelk-sim" &&
        cmp "$root/docs/overlay.png" overlay.png && "$kit/bin/zelk-sim" validate --cycles 100)

    unpack "$dist"/*-windows-x86_64.zip "$run/windows"
    kit=$(echo "$run"/windows/*)
    export WINEPREFIX=$run/wine-prefix
    WINEDEBUG=-all "$wine" wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    mkdir -p "$run/windows-demo"
    # The Windows kit plays the demo to the trace the kit holds, and to overlay.png.
    examples=$(echo "$kit"/share/doc/*/examples)
    (cd "$run/windows-demo" &&
        sh "$root/cmake/wine-run.sh" "$wine" "$WINEPREFIX" "$kit/bin/zelk-sim.exe" --version &&
        sh "$root/cmake/wine-run.sh" "$wine" "$WINEPREFIX" "$kit/bin/zelk-sim.exe" --trace \
            "$examples/demo.json" >demo.trace && cmp "$examples/demo.trace" demo.trace &&
        sh "$root/cmake/wine-run.sh" "$wine" "$WINEPREFIX" "$kit/bin/zelk-sim.exe" &&
        cmp "$root/docs/overlay.png" overlay.png &&
        sh "$root/cmake/wine-run.sh" "$wine" "$WINEPREFIX" "$kit/bin/zelk-sim.exe" validate \
            --cycles 100)
    /usr/lib/wine/wineserver -w
    unset WINEPREFIX
}
timed release release_reproducible

# Last, so that its ctest summary closes the run.
cmake --workflow --preset ci-default
