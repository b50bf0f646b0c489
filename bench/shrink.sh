#!/usr/bin/env bash
# How long the validator takes to shrink each fixture's failure of a random check to a case: for
# every fixture that contract/fixture_faults.def says fails visibility, frames or cycles, one
# `zelk-sim validate --only CHECK --seed SEED --cases DIR FIXTURE` a check, with the wall time of
# the shrink (the run's, less the check's own seconds from --json), its trials and the case's size,
# as a Markdown table. Builds what it needs in build/default (BUILD_DIR), or measures the programs
# already in BIN_DIR (a copy of an earlier build's bin folder, to compare with).
#
#     bash bench/shrink.sh [SEED]     # 20261215 by default
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/default}
bin=${BIN_DIR:-$build/bin}
seed=${1:-20261215}

# "NAME checks..." for each fixture that fails a random check; the def file's texts hold no
# bracket, so each entry is FIXTURE_...( up to the next ")".
fixtures=$(tr '\n' ' ' <contract/fixture_faults.def |
    grep -o 'FIXTURE_\(FAULT\|DEATH\)([A-Z0-9_]*,[^)]*)' |
    sed 's/^FIXTURE_[A-Z]*(\([A-Z0-9_]*\),.*"\([^"]*\)")$/\1 \2/' |
    grep -E ' (.* )?(visibility|frames|cycles)( |$)')
if [ -z "${BIN_DIR:-}" ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake --preset default -B "$build" >/dev/null
    targets=zelk-sim
    while read -r fault _; do targets="$targets faulty_${fault,,}"; done <<<"$fixtures"
    # shellcheck disable=SC2086 # one target a word
    cmake --build "$build" --target $targets -j2 >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "| fixture | check | shrink s | trials | steps | minimal |"
echo "|---|---|---:|---:|---:|---|"
while read -r fault checks; do
    timeout=60
    [ "$fault" = HANG_IN_HANDLER ] && timeout=1 # each trial that hangs costs this much
    for check in $checks; do
        case $check in visibility | frames | cycles) ;; *) continue ;; esac
        rm -rf "$work/cases"
        start=$(date +%s.%N)
        "$bin/zelk-sim" validate --only "$check" --seed "$seed" --timeout "$timeout" \
            --cases "$work/cases" --json "$work/report.json" \
            "$bin/faulty_${fault,,}.so" >"$work/out" 2>&1 || true
        end=$(date +%s.%N)
        # The check's own seconds, from the JSON report: what is left of the run is the shrink.
        check_seconds=$(grep -o '"seconds": [0-9.e+-]*' "$work/report.json" | head -n 1 | cut -d' ' -f2)
        line=$(grep -o 'case: [0-9]* steps\?, [a-z ]*minimal[^,]*, after [0-9]* trials\?' "$work/out" || true)
        if [ -z "$line" ]; then
            echo "| $fault | $check | - | - | - | no case |"
            continue
        fi
        steps=${line#case: }
        steps=${steps%% *}
        trials=${line##*after }
        trials=${trials%% *}
        minimal=yes
        case $line in *"not minimal"*) minimal=no ;; esac
        shrink=$(echo "$end $start $check_seconds" | awk '{ printf "%.1f", $1 - $2 - $3 }')
        echo "| $fault | $check | $shrink | $trials | $steps | $minimal |"
    done
done <<<"$fixtures"
