#!/usr/bin/env bash
# Instructions per frame of the plugin's drawing pass, the host-call floor and the naive pass,
# counted by Valgrind's callgrind (numbers that do not move with the machine's load), with
# allocations per frame, as a Markdown table; then the instructions of each preview frame that
# zelk-sim --png paints and writes. Builds what it needs in build/bench (BUILD_DIR).
#
#     bash bench/callgrind.sh [FRAMES]     # frames per measurement, 10 by default
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/bench}
frames=${1:-10}
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target count_frames -j2 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count_frames draws each measured stretch inside this function; callgrind zeroes its counts on
# entering it and writes them to "$work/cg.N" on leaving, N counting the stretches from 1.
measured='(anonymous namespace)::measuredFrames(zelk::host::Host&, int)'
if ! valgrind --tool=callgrind --callgrind-out-file="$work/cg" \
    --zero-before="$measured" --dump-after="$measured" \
    "$build/bin/count_frames" "$frames" >"$work/lines" 2>"$work/valgrind.log"; then
    cat "$work/valgrind.log" >&2
    exit 1
fi

# One line per stretch: pass players varoz frames allocs/frame instructions.
n=0
tail -n +2 "$work/lines" | while read -r pass players varoz count allocs _forced; do
    n=$((n + 1))
    instructions=$(sed -n 's/^summary: //p' "$work/cg.$n")
    echo "$pass $players $varoz $count $allocs $instructions"
done >"$work/table"
[ "$(wc -l <"$work/table")" -eq 30 ] || { echo "expected 30 measurements" >&2; exit 1; }

awk '
{ key = $2 " " $3; ir[$1, key] = $6 / $4; allocs[$1, key] = $5; if (!(key in seen)) { seen[key] = 1; keys[++k] = key } }
END {
    print "| players | varozBool | floor Ir/frame | plugin Ir/frame | naive Ir/frame | plugin ÷ floor | naive ÷ plugin | allocs/frame floor, plugin, naive |"
    print "|---:|---:|---:|---:|---:|---:|---:|---:|"
    for (i = 1; i <= k; ++i) {
        split(keys[i], part, " ")
        f = ir["floor", keys[i]]; p = ir["plugin", keys[i]]; v = ir["naive", keys[i]]
        printf "| %d | %d | %.0f | %.0f | %.0f | %.3f | %.1f | %s, %s, %s |\n", part[1], part[2], f, p, v, p / f, v / p, allocs["floor", keys[i]], allocs["plugin", keys[i]], allocs["naive", keys[i]]
    }
}' "$work/table"

# The preview: instructions per 1080p frame that `zelk-sim --png` paints and writes (counted inside
# PreviewOutput::addFrame, less Backdrop::forCanvas, which makes the backdrop or scales the picture
# once per canvas size), on the demo scenario at 1920 × 1080, over the checker backdrop and over a
# photograph-like --background (bench_photo), with the size of the last frame file of each.
cmake --build "$build" --target zelk-sim bench_photo -j2 >/dev/null
sed 's/"canvas": \[1280, 720\]/"canvas": [1920, 1080]/' scenarios/demo.json >"$work/demo-1080p.json"
grep -q '"canvas": \[1920, 1080\]' "$work/demo-1080p.json" || { echo "demo.json: no canvas to set" >&2; exit 1; }
"$build/bin/bench_photo" "$work/photo.png"
echo
echo "| preview, 1920 × 1080 | frames | Ir/frame painted and written | bytes of the last frame |"
echo "|---|---:|---:|---:|"
for backdrop in checker photograph; do
    case $backdrop in
    checker) background=() label="demo.json over the checker backdrop" ;;
    photograph) background=(--background "$work/photo.png") label="demo.json over a photograph" ;;
    esac
    rm -rf "$work/frames"
    if ! valgrind --tool=callgrind --callgrind-out-file="$work/png" \
        --toggle-collect='zelk::sim::PreviewOutput::addFrame*' \
        --toggle-collect='zelk::sim::Backdrop::forCanvas*' \
        "$build/bin/zelk-sim" --png "$work/frames" "${background[@]}" "$work/demo-1080p.json" \
        >/dev/null 2>"$work/valgrind.log"; then
        cat "$work/valgrind.log" >&2
        exit 1
    fi
    count=$(find "$work/frames" -name 'frame-*.png' | wc -l)
    last=$(find "$work/frames" -name 'frame-*.png' | sort | tail -n 1)
    awk -v label="$label" -v count="$count" -v bytes="$(stat -c %s "$last")" '/^summary:/ {
        printf "| %s | %d | %.0f | %d |\n", label, count, $2 / count, bytes }' "$work/png"
done
