#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when any is missing.
# Run as root on a fresh Debian machine; elsewhere it only reports what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang-format
    googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
    nlohmann-json3-dev libcli11-dev libfreetype-dev libpng-dev fonts-dejavu-core
    clang-14 libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix wine64
)
# Packages named as arguments are checked instead of the whole list (tools/demo.sh names the few
# the default build needs).
[ $# -gt 0 ] && packages=("$@")

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages (install them as root): ${missing[*]}" >&2
    exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
