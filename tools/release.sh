#!/usr/bin/env bash
# Builds the release kits of the checked-out sources and writes them to OUTDIR (default dist/):
#
#     zelk-plugin-VERSION-linux-x86_64.tar.gz    zelk-sim, the module, the host library, the
#     zelk-plugin-VERSION-windows-x86_64.zip     README and the scenarios as examples, LICENSE,
#                                                CHANGELOG.md, NOTICES and BUILDINFO
#     SHA256SUMS                                 of the two
#
# VERSION is the build's: the project's at the release commit, and past it how far past
# (1.0+34.gb844f6e; docs/releases.md says more).
#
#     bash tools/release.sh [OUTDIR]
#
# Each kit is built from a clean build folder (presets release-linux and release-windows, in
# build/) and installed with cmake --install into a staging folder, which is archived as it is.
# One commit gives the same bytes wherever and whenever this runs: the binaries name no folder of
# this machine and carry no time (ZELK_REPRODUCIBLE), and archive entries are sorted, owned by
# 0:0, with fixed modes and the time SOURCE_DATE_EPOCH (default: the commit's time). The build
# writes NOTICES and BUILDINFO (cmake/ZelkKitRecord.cmake), which record that time too;
# tools/check-buildinfo.sh checks a kit's.
set -euo pipefail
out=$(realpath -m "${1:-dist}")
cd "$(dirname "$0")/.."

SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
# Sorting, and the zip's DOS times, the same on every machine.
export LC_ALL=C TZ=UTC

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Configures PRESET in a fresh build folder, builds it and installs it into $stage/PRESET.
build_and_install() {
    local preset=$1
    rm -rf "build/$preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --parallel "$(nproc)"
    cmake --install "build/$preset" --prefix "$stage/$preset" >/dev/null
}

# Owner-writable files and folders, executable where they were, all stamped with the epoch.
normalize() {
    local tree=$1
    find "$tree" -type d -exec chmod 755 {} +
    find "$tree" -type f -perm -u+x -exec chmod 755 {} +
    find "$tree" -type f ! -perm -u+x -exec chmod 644 {} +
    find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

build_and_install release-linux
build_and_install release-windows

# The build's version, as the kit's own zelk-sim states it ("zelk-sim 1.0 (module interface 95)").
version=$("$stage/release-linux/bin/zelk-sim" --version | cut -d' ' -f2)
linux=zelk-plugin-$version-linux-x86_64
windows=zelk-plugin-$version-windows-x86_64
mv "$stage/release-linux" "$stage/$linux"
mv "$stage/release-windows" "$stage/$windows"
normalize "$stage/$linux"
normalize "$stage/$windows"

mkdir -p "$out"
rm -f "$out/$linux.tar.gz" "$out/$windows.zip" "$out/SHA256SUMS"
tar -C "$stage" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$linux" | gzip -9 -n >"$out/$linux.tar.gz"
# zip takes the names in the order given; -X leaves out owners and extra time fields.
(cd "$stage" && find "$windows" | sort | zip -q -X -9 -@ "$out/$windows.zip")
(cd "$out" && sha256sum "$linux.tar.gz" "$windows.zip" >SHA256SUMS)
cat "$out/SHA256SUMS"
