#!/usr/bin/env bash
# Builds the fuzz targets with clang (the fuzz preset, build/fuzz) and runs each one on its seed
# corpus for a bounded time, side by side. A target stops at its first crash, leak or sanitizer
# report, and the script then exits non-zero.
#
#   bash fuzz/run.sh [SECONDS] [TARGET...]     # default: 30 seconds each, targets session ratings
#
# ZELK_FUZZ_PRESET names another preset to build with. ZELK_FUZZ_CONFIGURED=1 builds the preset's
# folder as it is configured (tools/test.sh configures it with warnings as errors, which
# configuring it again from the preset would turn off) instead of configuring it first.
#
# Inputs that reach new code are kept in build/fuzz/corpus/<target> and read again by the next
# run, so repeated runs build on each other; a crashing input is saved as
# build/fuzz/crashes/<target>-crash-*. Replay one with build/fuzz/bin/<target>_fuzzer FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(session ratings)

preset=${ZELK_FUZZ_PRESET:-fuzz}
build=build/$preset
[ -n "${ZELK_FUZZ_CONFIGURED:-}" ] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j2 --target "${targets[@]/%/_fuzzer}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/crashes"
# Each target is one process on one core, so the targets run side by side; each is judged once it
# has ended.
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$build/corpus/$target"
    echo "== $target: fuzzing for $seconds s"
    "$build/bin/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$target-" \
        "$build/corpus/$target" "fuzz/corpus/$target" >"$build/$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    log="$build/$target.log"
    if wait "${pids[$i]}"; then
        grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::number_of_executed_units|stat::peak_rss_mb)' "$log"
        continue
    fi
    tail -n 80 "$log"
    echo "== $target: FAILED; the input is in $build/crashes/, the whole log in $log"
    # A CI run's build folder is gone afterwards: the input goes into the log too, so that
    # `base64 -d > crash` gets it back for a replay.
    for input in "$build/crashes/$target-"*; do
        [ -f "$input" ] && echo "== $input, base64:" && base64 "$input"
    done
    failed=1
done
exit "$failed"
