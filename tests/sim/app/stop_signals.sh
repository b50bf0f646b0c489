#!/usr/bin/env bash
# A validator stopped while a check runs takes the check's process with it, whether it is asked
# to stop (SIGINT, as Ctrl-C sends it; SIGTERM; SIGHUP, as closing the terminal sends it) or
# killed outright (SIGKILL, as a CI job's time limit does).
#
#     stop_signals.sh ZELK_SIM HANGING_MODULE
set -u
sim=$1 module=$2
set -m # background jobs hear SIGINT, as on a terminal

# The processes that run with SEED as an argument: the validator and its check's child. (The
# pattern, written with a bracket, does not match grep's own argument.)
runners() {
    grep -lsxz -- "[${1:0:1}]${1:1}" /proc/[0-9]*/cmdline | cut -d/ -f3
}
running() {
    runners "$1" | wc -l
}

# Waits up to 10 s until `running SEED` gives COUNT (or more, with "more"). The check's call into
# the hanging module is judged hung after 3 s, so the signal must come before.
await() {
    local seed=$1 count=$2 more=${3:-} tries
    for tries in $(seq 200); do
        local now
        now=$(running "$seed")
        [ "$now" -eq "$count" ] || { [ -n "$more" ] && [ "$now" -gt "$count" ]; } && return 0
        sleep 0.05
    done
    return 1
}

status=0
for signal in INT TERM HUP KILL; do
    seed=$((RANDOM * 32768 + RANDOM + 4242000000)) # marks this run's processes
    "$sim" validate --only footprint --no-shrink --timeout 60 --seed "$seed" "$module" \
        >/dev/null 2>&1 &
    validator=$!
    if ! await "$seed" 2 more; then
        echo "SIG$signal: the check's process never ran"
        status=1
    fi
    kill -s "$signal" "$validator"
    wait "$validator" 2>/dev/null
    if ! await "$seed" 0; then
        echo "SIG$signal: $(running "$seed") processes of the stopped validator still run"
        status=1
        runners "$seed" | xargs -r kill -KILL
    fi
done
[ "$status" = 0 ] && echo "each signal ended the validator and its check"
exit "$status"
