#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when any is missing, and
# unpacks the library sources the libc++ and Windows builds compile, at the versions pinned in
# tools/packages. Run as root on a fresh Debian machine; elsewhere it only reports what is missing.
#
#     bash tools/deps.sh           # every package, and the sources
#     bash tools/deps.sh --demo    # the packages of the default build only (tools/demo.sh)
set -euo pipefail
package_list=$(dirname "$0")/packages

# The lines of group NAME in tools/packages.
group() {
    awk -v name="[$1]" '/^\[/ { on = ($1 == name); next } on && NF && !/^#/' "$package_list"
}

case ${1:-} in
--demo) read -ra packages <<<"$(group demo | tr '\n' ' ')" ;;
"") read -ra packages <<<"$(group demo | tr '\n' ' ') $(group more | tr '\n' ' ')" ;;
*) echo "usage: bash tools/deps.sh [--demo]" >&2 && exit 2 ;;
esac

# Each unpacked folder holds this file, naming the source package, version and .dsc checksum it
# was unpacked from, so that a folder of another version is told from the pinned one.
record=.zelk-source
record_text() { printf 'Source: %s\nVersion: %s\nDsc-SHA256: %s\n' "$1" "$2" "$3"; }

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
# The source folders that lack the pinned sources, each with what it holds instead.
stale_sources=()
stale_reasons=()
if [ -z "${1:-}" ]; then
    while read -r folder marker source version sha256; do
        if [ ! -f "$folder/$marker" ]; then
            reason="has none"
        elif [ ! -f "$folder/$record" ]; then
            reason="has sources of no recorded version"
        elif [ "$(cat "$folder/$record")" != "$(record_text "$source" "$version" "$sha256")" ]; then
            reason="has $(sed -n 's/^Version: //p' "$folder/$record" | head -1) (.dsc $(sed -n \
                's/^Dsc-SHA256: //p' "$folder/$record" | head -1))"
        else
            continue
        fi
        stale_sources+=("$folder $source $version $sha256")
        stale_reasons+=("$reason")
    done < <(group sources)
fi
[ ${#missing[@]} -eq 0 ] && [ ${#stale_sources[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    [ ${#missing[@]} -gt 0 ] &&
        echo "missing Debian packages (install them as root): ${missing[*]}" >&2
    for i in "${!stale_sources[@]}"; do
        read -r folder source version _ <<<"${stale_sources[$i]}"
        echo "$folder ${stale_reasons[$i]}, not Debian's $source $version sources (run this" \
            "as root to unpack those)" >&2
    done
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ ${#stale_sources[@]} -eq 0 ] && exit 0

# The source packages come from the archives this machine's apt already uses (their source lists,
# read into a configuration of our own so the machine's stays as it is). apt checks what it
# downloads against the signed index, this script the .dsc against its pin, and dpkg-source the
# tarballs against the .dsc, then applies Debian's patches.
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

# Unpacks Debian's SOURCE at exactly VERSION into FOLDER, in place of whatever it held, or stops
# with what the archive has instead.
fetch_source() {
    local folder=$1 source=$2 version=$3 sha256=$4 download=$work/$2 dsc actual
    echo "fetching Debian's $source $version sources into $folder"
    mkdir -p "$download"
    if ! (cd "$download" &&
        apt-get "${apt_source[@]}" source --download-only -qq "$source=$version" >apt.log 2>&1); then
        echo "tools/deps.sh: Debian's archive has no $source $version, which tools/packages pins." >&2
        echo "  It has: $(apt-cache "${apt_source[@]}" showsrc "$source" 2>/dev/null |
            sed -n 's/^Version: //p' | sort -uV | paste -sd' ')" >&2
        echo "  Pin one of those in tools/packages (version and the SHA-256 of its .dsc, which" \
            "'apt-get source --print-uris $source=VERSION' prints), once you know what it changes." >&2
        return 1
    fi
    dsc=$(echo "$download"/*.dsc)
    actual=$(sha256sum "$dsc" | cut -d' ' -f1)
    if [ "$actual" != "$sha256" ]; then
        echo "tools/deps.sh: Debian's $source $version is not the package tools/packages pins:" >&2
        echo "  its .dsc has SHA-256 $actual, the pin says $sha256." >&2
        echo "  Find out why before changing the pin; nothing was unpacked." >&2
        return 1
    fi
    if ! dpkg-source -x "$dsc" "$download/unpacked" >"$download/dpkg-source.log" 2>&1; then
        cat "$download/dpkg-source.log" >&2
        echo "tools/deps.sh: dpkg-source could not unpack $(basename "$dsc")" >&2
        return 1
    fi
    mkdir -p "$(dirname "$folder")"
    rm -rf "$folder"
    mv "$download/unpacked" "$folder"
    record_text "$source" "$version" "$sha256" >"$folder/$record"
}

for line in "${stale_sources[@]}"; do
    # shellcheck disable=SC2086 # the line's four words are the arguments
    fetch_source $line
done
