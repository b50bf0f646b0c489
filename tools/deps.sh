#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when any is missing, and
# the Google Benchmark sources the libc++ build compiles. Run as root on a fresh Debian machine;
# elsewhere it only reports what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang-format dpkg-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
    nlohmann-json3-dev libcli11-dev libfreetype-dev libpng-dev fonts-dejavu-core
    clang-14 libclang-rt-14-dev
    clang-19 libc++-19-dev libc++abi-19-dev clang-tidy-19
    g++-mingw-w64-x86-64-posix wine64
)
# Packages named as arguments are checked instead of the whole list (tools/demo.sh names the few
# the default build needs); the benchmark sources are then left alone.
only_named=0
if [ $# -gt 0 ]; then
    packages=("$@")
    only_named=1
fi

# Debian ships Google Benchmark built against libstdc++ only; a libc++ build compiles it from
# Debian's source package, unpacked here (the default of the ZELK_BENCHMARK_SOURCE setting).
benchmark_source=/usr/local/src/benchmark

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
need_benchmark_source=0
[ $only_named -eq 0 ] && [ ! -f "$benchmark_source/CMakeLists.txt" ] && need_benchmark_source=1
[ ${#missing[@]} -eq 0 ] && [ $need_benchmark_source -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    [ ${#missing[@]} -gt 0 ] &&
        echo "missing Debian packages (install them as root): ${missing[*]}" >&2
    [ $need_benchmark_source -eq 1 ] &&
        echo "missing Google Benchmark sources in $benchmark_source (run this as root)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ $need_benchmark_source -eq 1 ]; then
    # The source package of the installed libbenchmark-dev, from the archives this machine's apt
    # already uses (their source lists, read into a configuration of our own so the machine's
    # stays as it is). apt checks it against the signed index; dpkg-source applies Debian's patches.
    echo "fetching Debian's Google Benchmark sources into $benchmark_source"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/parts" "$work/lists/partial"
    touch "$work/sources.list"
    [ -f /etc/apt/sources.list ] && sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$work/sources.list"
    for list in /etc/apt/sources.list.d/*.list; do
        [ -f "$list" ] && sed -n 's/^deb[[:space:]]/deb-src /p' "$list" >"$work/parts/$(basename "$list")"
    done
    for list in /etc/apt/sources.list.d/*.sources; do
        [ -f "$list" ] && sed 's/^Types:.*/Types: deb-src/' "$list" >"$work/parts/$(basename "$list")"
    done
    apt_source=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
                -o "Dir::State::Lists=$work/lists" -o "APT::Sandbox::User=root")
    apt-get "${apt_source[@]}" update -qq
    version=$(dpkg-query -W -f='${Version}' libbenchmark-dev)
    (cd "$work" && apt-get "${apt_source[@]}" source -qq "benchmark=$version" >/dev/null)
    mkdir -p "$(dirname "$benchmark_source")"
    rm -rf "$benchmark_source"
    mv "$work"/benchmark-*/ "$benchmark_source"
fi
