#!/bin/sh
# Runs one Windows program under Wine, headless, in the given prefix: the launcher ctest and
# gtest_discover_tests use for every program of the Windows build.
#
#     wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#
# The first Wine program of a session also starts the session's own processes (services, device
# drivers), which inherit that program's output pipes and hold them open until the session ends
# a few seconds later; ctest waits for the pipes to close, so every test would take that long.
# So a session is started here with its output going nowhere, and kept up for a while between
# programs.
set -eu
wine=/usr/lib/wine
export WINEPREFIX="$1"
export WINEDEBUG=-all
shift

# wineserver -p exits with 0 when it started a server, and with 2 when one was running already.
if "$wine/wineserver" -p 15 2>/dev/null; then
    "$wine/wine64" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
fi
exec "$wine/wine64" "$@"
