#!/bin/sh
# Runs one Windows program under Wine, headless, in the given prefix: the launcher ctest and
# gtest_discover_tests use for every program of the Windows build.
#
#     wine-run.sh WINE PREFIX PROGRAM.exe [ARGUMENTS...]
#
# The first Wine program of a session also starts the session's own processes (services, device
# drivers), which inherit that program's standard output and error and keep them open until the
# session ends. ctest reads a test's output until every writer has closed it, so it would wait
# for the session as well. The program writes into files instead, which are copied out once it
# has exited.
set -eu
wine="$1"
export WINEPREFIX="$2"
export WINEDEBUG=-all
shift 2

# Wine keeps a session for 3 seconds after its last program ends, and starting one again (its
# server, services and device drivers) takes far longer than most tests: a server that stays 30
# seconds keeps one session for a whole test run. It is started with no output of ours, and
# exits with status 2 where a server runs already.
server=$(dirname "$wine")/wineserver
if [ -x "$server" ]; then
    "$server" -p30 </dev/null >/dev/null 2>&1 || true
fi

output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
# A program that starts just as the previous one's wineserver shuts down finds the server gone
# ("wine client error: ... Connection reset by peer") before it runs at all. Rarely, a program
# also fails under a busy Wine having printed nothing at all, not even the first line a test
# program prints before it runs anything. Those two, and only those, are tried again; the second
# is said on standard error, with its status, so that a program that does fail that way each
# time still shows how.
retried=
for attempt in 1 2 3; do
    status=0
    "$wine" "$@" </dev/null >"$output" 2>"$errors" || status=$?
    [ $status -ne 0 ] || break
    if grep -q "^wine client error" "$errors"; then
        sleep 1
    elif [ ! -s "$output" ] && [ ! -s "$errors" ] && [ $attempt -lt 3 ]; then
        retried="${retried}wine-run.sh: $1 printed nothing and ended with status $status; started again
"
    else
        break
    fi
done
cat "$output"
printf '%s' "$retried" >&2
cat "$errors" >&2
exit $status
