#!/usr/bin/env bash
# Checks the record a release kit carries (share/doc/ZELKPlugin: NOTICES and BUILDINFO, written by
# cmake/write-kit-record.cmake) against this checkout and this machine:
#
#     bash tools/check-buildinfo.sh KIT...      # an unpacked kit folder, or its .tar.gz or .zip
#
# - the kit holds LICENSE, CHANGELOG.md, NOTICES and BUILDINFO;
# - BUILDINFO names HEAD, unmodified, and SOURCE_DATE_EPOCH (default: HEAD's time, as
#   tools/release.sh takes it);
# - its version is the one the kit is named after (zelk-plugin-VERSION-SYSTEM, the archive and the
#   folder in it), and names HEAD when it names a commit;
# - its compilers are this machine's, by the first line of --version and the Debian package;
# - the sources it compiled are exactly those pinned in tools/packages (a Windows kit compiles
#   pugixml and the preview's libraries; a Linux kit none), and NOTICES has a section for each,
#   for each library it links in statically, and for each header-only library and font it names;
# - what the binaries link is what the record says: the libraries (Linux) or DLLs (Windows) they
#   need are those NOTICES and BUILDINFO list, a Windows kit needs no DLL of the C++ runtime or
#   of the libraries it compiles, and a Linux kit holds pugixml, which it names as linked in;
# - everything BUILDINFO names comes from a Debian package.
#
# Says what is wrong and fails; prints one line for each kit that passes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
head=$(git -C "$root" rev-parse HEAD)
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}

# The lines of group NAME in tools/packages.
group() {
    awk -v name="[$1]" '/^\[/ { on = ($1 == name); next } on && NF && !/^#/' "$root/tools/packages"
}

# TEXT as an extended regular expression that matches it alone.
ere() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g'; }

# "Debian-package version" of the program PROGRAM runs.
package_of_program() {
    local file package
    file=$(realpath "$(command -v "$1")")
    package=$(dpkg-query -S "$file" | sed -n '1s/:.*//p')
    echo "$package $(dpkg-query -W -f='${Version}' "$package")"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
for kit in "$@"; do
    name=$(basename "$kit")
    problems=()
    problem() { problems+=("$*"); }

    if [ -f "$kit" ]; then
        mkdir -p "$scratch/$name"
        case $kit in
        *.tar.gz) tar -xzf "$kit" -C "$scratch/$name" ;;
        *.zip) unzip -q "$kit" -d "$scratch/$name" ;;
        *) echo "$kit: neither a kit folder nor a .tar.gz or .zip" >&2 && exit 2 ;;
        esac
        folder=$(echo "$scratch/$name"/*)
    else
        folder=$kit
    fi
    doc=$folder/share/doc/ZELKPlugin
    for file in LICENSE CHANGELOG.md NOTICES BUILDINFO; do
        [ -s "$doc/$file" ] || problem "no $file in share/doc/ZELKPlugin"
    done
    buildinfo=$doc/BUILDINFO notices=$doc/NOTICES
    touch "$scratch/empty"
    [ -f "$buildinfo" ] || buildinfo=$scratch/empty
    [ -f "$notices" ] || notices=$scratch/empty
    field() { sed -n "s/^$1: //p" "$buildinfo"; }

    [ "$(field Commit)" = "$head" ] || problem "BUILDINFO's commit is '$(field Commit)', HEAD is $head"
    [ -z "$(field Commit-Modified)" ] || problem "BUILDINFO says it was built from modified files"
    [ "$(field SOURCE_DATE_EPOCH)" = "$epoch" ] ||
        problem "BUILDINFO's SOURCE_DATE_EPOCH is '$(field SOURCE_DATE_EPOCH)', not $epoch"
    version=$(field Version)
    for named in $(printf '%s\n' "$name" "$(basename "$folder")" | sort -u); do
        if [[ ! $named =~ ^zelk-plugin-(.+)-(linux|windows)-x86_64(\.tar\.gz|\.zip)?$ ]] ||
            [ "${BASH_REMATCH[1]}" != "$version" ]; then
            problem "$named is not named after BUILDINFO's version, '$version'"
        fi
    done
    if [[ $version =~ \.g([0-9a-f]+) ]] && [[ $head != "${BASH_REMATCH[1]}"* ]]; then
        problem "BUILDINFO's version, $version, names another commit than HEAD, $head"
    fi

    # A release is made of Debian's packages alone.
    grep -q 'not from a Debian package' "$buildinfo" &&
        problem "BUILDINFO names something not from a Debian package:" \
            "$(grep 'not from a Debian package' "$buildinfo" | paste -sd';')"

    # What kind of kit this is, from its files; then the compilers its preset uses and the
    # sources it compiles.
    if [ -f "$folder/bin/zelk-sim.exe" ]; then
        windows=1
        compilers=("C-Compiler x86_64-w64-mingw32-gcc-posix" "CXX-Compiler x86_64-w64-mingw32-g++-posix")
        compiled="pugixml zlib libpng1.6 freetype libdeflate"
    else
        windows=0
        compilers=("CXX-Compiler c++")
        compiled=""
    fi
    [ "$(grep -c -- '-Compiler:' "$buildinfo")" -eq ${#compilers[@]} ] ||
        problem "BUILDINFO names $(grep -c -- '-Compiler:' "$buildinfo") compilers, not ${#compilers[@]}"
    for line in "${compilers[@]}"; do
        read -r key program <<<"$line"
        want=$("$program" --version | sed -n 1p)
        [ "$(field "$key")" = "$want" ] || problem "BUILDINFO's $key is '$(field "$key")', $program says '$want'"
        want=$(package_of_program "$program")
        [ "$(field "$key-Package")" = "$want" ] ||
            problem "BUILDINFO's $key-Package is '$(field "$key-Package")', this machine's is '$want'"
    done

    # The compiled sources: exactly the pinned ones, each with its section in NOTICES.
    want=""
    while read -r _ _ source version sha256; do
        [[ " $compiled " == *" $source "* ]] && want+="$source $version $sha256"$'\n'
    done < <(group sources)
    have=$(field Compiled-Source | sort)
    if [ "$have" != "$(printf '%s' "$want" | sort)" ]; then
        problem "BUILDINFO's compiled sources are not the pinned ones:" \
            "$(diff <(printf '%s' "$want" | sort) <(echo "$have") | grep '^[<>]' | paste -sd';')" \
            "(< pinned, > BUILDINFO)"
    fi
    while read -r source version _; do
        [ -n "$source" ] || continue
        grep -qxF "   Debian source package: $source $version" "$notices" ||
            problem "NOTICES has no section for $source $version"
    done <<<"$have"
    if [[ " $compiled " == *" freetype "* ]]; then
        grep -qE "^Portions of this software are copyright © [0-9]{4} The FreeType Project \(www\.freetype\.org\)\.  All rights reserved\.$" \
            "$notices" || problem "NOTICES lacks FreeType's credit"
    fi
    # Libraries, headers and fonts taken from binary packages: "package version file..." each
    # with its section.
    while read -r key package version file _; do
        [ -n "$key" ] || continue
        grep -qE "^   Taken as: (.*, )?$(ere "$file")([ ,].*)? of (.*, )?$(ere "$package $version")(,.*)?$" \
            "$notices" ||
            problem "NOTICES has no section for $file of $package $version"
    done < <(sed -n 's/^\(Static-Library\|Headers\|Font\): /\1 /p' "$buildinfo")

    # What the binaries need, by their own headers, less the kit's own libraries.
    own=$(find "$folder" -type f \( -name '*.so' -o -name '*.dll' \) -printf '%f\n')
    if [ $windows -eq 1 ]; then
        needed=$(find "$folder" -type f \( -name '*.exe' -o -name '*.dll' \) \
            -exec x86_64-w64-mingw32-objdump -p {} + | sed -n 's/^\tDLL Name: //p')
        for file in libgcc.a libstdc++.a libwinpthread.a; do
            grep -q "^Static-Library: .* $file " "$buildinfo" ||
                problem "BUILDINFO does not name $file as linked in"
        done
    else
        needed=$(find "$folder" -type f \( -path '*/bin/*' -o -name '*.so' \) \
            -exec readelf -d {} + | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
        if grep -q '^Static-Library: libpugixml-dev ' "$buildinfo"; then
            [ "$(nm -C "$folder/bin/zelk-sim" 2>/dev/null | grep -c ' pugi::')" -gt 0 ] ||
                problem "BUILDINFO names pugixml as linked in, and bin/zelk-sim holds none of it"
        fi
    fi
    needed=$(echo "$needed" | { grep -vxF "$own" || true; } | sort -u)
    [ "$(field Needs | cut -d' ' -f1 | sort -u)" = "$needed" ] ||
        problem "BUILDINFO's Needs ($(field Needs | cut -d' ' -f1 | paste -sd' ')) are not what" \
            "the binaries need ($(echo "$needed" | paste -sd' '))"
    [ "$(sed -n 's/^Needs: //p' "$notices" | cut -d' ' -f1 | sort -u)" = "$needed" ] ||
        problem "NOTICES' Needs are not what the binaries need ($(echo "$needed" | paste -sd' '))"
    if [ $windows -eq 1 ]; then
        runtime=$(echo "$needed" | grep -iE '^(lib(stdc\+\+|gcc|winpthread|png|freetype|deflate|pugixml)|zlib)' || true)
        [ -z "$runtime" ] || problem "the binaries need DLLs the kit should hold linked in: $runtime"
    fi

    if [ ${#problems[@]} -gt 0 ]; then
        failed=1
        for line in "${problems[@]}"; do echo "$name: $line" >&2; done
    else
        echo "$name: record checked ($(field Compiled-Source | wc -l) pinned sources," \
            "$(field Needs | wc -l) system libraries)"
    fi
done
exit $failed
