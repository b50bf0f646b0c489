#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when any is missing, and
# the library sources the libc++ and Windows builds compile. Run as root on a fresh Debian
# machine; elsewhere it only reports what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang-format-19 dpkg-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
    nlohmann-json3-dev libcli11-dev libpugixml-dev libfreetype-dev libpng-dev libdeflate-dev fonts-dejavu-core
    clang-14 libclang-rt-14-dev
    clang-19 libc++-19-dev libc++abi-19-dev clang-tidy-19
    g++-mingw-w64-x86-64-posix wine64
)
# Packages named as arguments are checked instead of the whole list (tools/demo.sh names the few
# the default build needs); the library sources are then left alone.
only_named=0
if [ $# -gt 0 ]; then
    packages=("$@")
    only_named=1
fi

# Debian ships these libraries for this machine only (the C++ ones built against libstdc++): the
# libc++ build compiles Google Benchmark and pugixml from Debian's source packages, unpacked here,
# and the Windows build those and zelk-sim's preview libraries (zlib, libpng, FreeType and
# libdeflate; cmake/ZelkImageLibraries.cmake). Each line: the folder (the default of its
# ZELK_*_SOURCE setting), a file found there once it is unpacked, the source package, and the -dev
# package whose installed version is fetched.
library_sources=(
    "/usr/local/src/benchmark CMakeLists.txt benchmark libbenchmark-dev"
    "/usr/local/src/pugixml src/pugixml.cpp pugixml libpugixml-dev"
    "/usr/local/src/zlib zlib.h zlib zlib1g-dev"
    "/usr/local/src/libpng png.h libpng1.6 libpng-dev"
    "/usr/local/src/freetype include/freetype/freetype.h freetype libfreetype-dev"
    "/usr/local/src/libdeflate libdeflate.h libdeflate libdeflate-dev"
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
missing_sources=()
if [ $only_named -eq 0 ]; then
    for line in "${library_sources[@]}"; do
        read -r folder marker _ _ <<<"$line"
        [ -f "$folder/$marker" ] || missing_sources+=("$line")
    done
fi
[ ${#missing[@]} -eq 0 ] && [ ${#missing_sources[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    [ ${#missing[@]} -gt 0 ] &&
        echo "missing Debian packages (install them as root): ${missing[*]}" >&2
    for line in "${missing_sources[@]}"; do
        read -r folder _ source _ <<<"$line"
        echo "missing Debian's $source sources in $folder (run this as root)" >&2
    done
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ ${#missing_sources[@]} -eq 0 ] && exit 0

# The source packages come from the archives this machine's apt already uses (their source lists,
# read into a configuration of our own so the machine's stays as it is). apt checks them against
# the signed index; dpkg-source applies Debian's patches.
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

# Unpacks source package SOURCE, at the installed version of DEV_PACKAGE, into FOLDER. When the
# archive no longer has that version (a security update replaced it), the newest one it has of
# the same upstream version, which differs from it only in Debian's patches.
fetch_source() {
    local folder=$1 source=$2 dev_package=$3 installed version
    installed=$(dpkg-query -W -f='${Version}' "$dev_package")
    for version in "$installed" $(apt-cache "${apt_source[@]}" showsrc "$source" |
        sed -n 's/^Version: //p' | grep -F "${installed%-*}-" | sort -rV); do
        echo "fetching Debian's $source $version sources into $folder"
        (cd "$work" && apt-get "${apt_source[@]}" source -qq "$source=$version" >/dev/null 2>&1) &&
            break
        echo "  not to be had"
    done
    mkdir -p "$(dirname "$folder")"
    rm -rf "$folder"
    mv "$work/$source"-*/ "$folder"
}

for line in "${missing_sources[@]}"; do
    read -r folder _ source dev_package <<<"$line"
    fetch_source "$folder" "$source" "$dev_package"
done
