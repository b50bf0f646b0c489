#!/usr/bin/env bash
# Builds and runs every test suite, as CI does (.ci/run), in stages, in this order:
#
#   deps          the Debian packages and library sources that are missing (tools/deps.sh), when
#                 run as root
#   plugin        the plugin module and the host alone, every other package hidden, installed
#   asan          the sanitizer build's whole suite (GCC, Debug)
#   fuzz          each fuzz target for 30 s (clang 14)
#   windows       the Windows build's whole suite, under Wine (MinGW-w64 GCC)
#   clang         a plain CMake build, as a user makes one: no preset, so CMake's default
#                 generator; clang 19 with libstdc++, Release; its whole suite
#   tidy          clang-tidy over the clang preset's compile database
#   clang-libcxx  the whole suite with clang 19 and libc++ (hardened)
#   release       the release kits built twice from two clones and compared, then installed
#                 and run from elsewhere
#   default       the default build's whole suite, last, so that its ctest summary closes the run
#
#     bash tools/test.sh [STAGE...]    # the stages named, in the order above; none: every one
#     bash tools/test.sh --list        # the stages' names
#
# Each stage but the last one run ends with how long it took (`== asan: 312 s`).
#
# Here, where the compilers are ours to choose, warnings are errors: each build is the preset of
# that name (CMakePresets.json), in its own folder, configured with ZELK_WARNINGS_AS_ERRORS on.
# The presets set it off, so the user's next `cmake --preset` of that folder (tools/demo.sh's
# among them) turns warnings back into warnings.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=(deps plugin asan fuzz windows clang tidy clang-libcxx release default)

if [ "${1:-}" = --list ]; then
    printf '%s\n' "${stages[@]}"
    exit 0
fi
for name in "$@"; do
    if [[ ! " ${stages[*]} " =~ " $name " ]]; then
        echo "tools/test.sh: no stage \"$name\"; the stages are: ${stages[*]}" >&2
        exit 2
    fi
done
# The stages to run, in the order above.
to_run=()
for name in "${stages[@]}"; do
    if [ $# -eq 0 ] || [[ " $* " =~ " $name " ]]; then
        to_run+=("$name")
    fi
done

# Temporary folders, removed when the script ends however it ends. Stages add theirs to the list
# instead of setting a trap of their own, which would replace this one.
scratch=()
trap 'rm -rf "${scratch[@]}"' EXIT

# Configures PRESET with warnings as errors and the SETTINGS given (-D...).
configure() {
    local preset=$1
    shift
    cmake --preset "$preset" -DZELK_WARNINGS_AS_ERRORS=ON "$@"
}

# What the default build alone runs: the validator's 1,000 cycles under memcheck
# (docs/validator.md), and the checks of the sources and manuals, which are the same from every
# build. Every other build leaves them out.
default_only_tests='^(sim_validate_memcheck|clang_format|docs_options)$'

# Configures PRESET as configure does, builds it and runs its test preset's suite but the tests
# the default build alone runs.
suite() {
    configure "$@"
    cmake --build --preset "$1"
    ctest --preset "$1" --exclude-regex "$default_only_tests"
}

stage_deps() {
    bash tools/deps.sh
}

# The plugin module and the host with every package the rest needs hidden from find_package
# (ci-plugin), then installed: nothing but CMake and the compiler.
stage_plugin() {
    local prefix
    prefix=$(mktemp -d)
    scratch+=("$prefix")
    configure ci-plugin
    cmake --build --preset ci-plugin
    cmake --install build/ci-plugin --prefix "$prefix"
    test -f "$prefix/lib/zelk/ZELKPlugin.so" && test -f "$prefix/lib/libzelkhost.so"
}

stage_asan() {
    suite asan
}

# fuzz/run.sh configures the preset itself, as the preset has it, unless told that it is
# configured already: here, as every stage is, with warnings as errors.
stage_fuzz() {
    configure fuzz >/dev/null
    ZELK_FUZZ_CONFIGURED=1 bash fuzz/run.sh 30
}

stage_windows() {
    suite windows
}

# The validator under memcheck on every fixture and the shrinking of every fixture's failures:
# long runs that the default build alone makes (the sanitizer and Windows builds have none).
default_only_settings=(-DZELK_MEMCHECK_FIXTURES=OFF -DZELK_SHRINK_EVERY_FIXTURE=OFF)

# A user's build (docs/building.md, "A plain CMake build"): plain CMake with no preset, so
# CMake's default generator, here with clang 19 and libstdc++ in Release.
stage_clang() {
    CC=clang-19 CXX=clang++-19 cmake -S . -B build/plain-clang -DCMAKE_BUILD_TYPE=Release \
        -DZELK_WARNINGS_AS_ERRORS=ON "${default_only_settings[@]}"
    cmake --build build/plain-clang --parallel "$(nproc)"
    ctest --test-dir build/plain-clang --output-on-failure --parallel "$(nproc)" \
        --no-tests=error --exclude-regex "$default_only_tests"
}

stage_tidy() {
    bash tools/tidy.sh
}

stage_clang_libcxx() {
    suite clang-libcxx "${default_only_settings[@]}"
}

# The release kits (tools/release.sh), built twice from clones of this commit at two paths of
# different lengths, side by side, so that one's configuring and archiving overlap the other's
# compiling: they must be the same bytes, and each must carry the record of this commit, this
# machine's compilers and the pinned sources (tools/check-buildinfo.sh). Then each kit, unpacked
# in a folder of its own, plays the demo and validates its module: the Windows one under Wine. A
# failed run leaves its folder for a look.
stage_release() {
    local work commit i clones=(a bb-a-longer-path) pids=() failed=0
    work=$(mktemp -d)
    commit=$(git rev-parse HEAD)
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) && export SOURCE_DATE_EPOCH
    for i in 0 1; do
        git clone -q --no-checkout . "$work/${clones[i]}"
        git -C "$work/${clones[i]}" checkout -q "$commit"
        bash "$work/${clones[i]}/tools/release.sh" "$work/${clones[i]}-dist" \
            >"$work/${clones[i]}.log" 2>&1 &
        pids[i]=$!
    done
    for i in 0 1; do
        wait "${pids[i]}" || { cat "$work/${clones[i]}.log" && failed=1; }
    done
    [ "$failed" = 0 ] || return 1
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
    # The programs have ended; the server that wine-run.sh keeps for 30 seconds need not wait.
    /usr/lib/wine/wineserver -k || true
    unset WINEPREFIX
}

stage_default() {
    configure default
    cmake --build --preset default
    ctest --preset default
}

for name in "${to_run[@]}"; do
    start=$SECONDS
    "stage_${name//-/_}"
    [ "$name" = "${to_run[-1]}" ] || echo "== $name: $((SECONDS - start)) s"
done
