#!/usr/bin/env bash
# Runs clang-tidy (Debian's clang-tidy-19, the checks in .clang-tidy) over every translation unit
# of source/, host/, tools/ and contract/ in a preset's compile database, and fails on any
# finding. The database is the clang preset's: clang-tidy is clang 19 and reads its flags as the
# compiler does, where GCC's (-fno-gnu-unique) would be unknown to it.
#
#   bash tools/tidy.sh [PRESET]     # default: clang, in build/clang, as tools/test.sh runs it
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-clang}
# Configuring is enough: the database and the one generated header come from it.
cmake --preset "$preset" >/dev/null
run-clang-tidy-19 -quiet -j "$(nproc)" -p "build/$preset" "^$PWD/(source|host|tools|contract)/"
