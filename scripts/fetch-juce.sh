#!/usr/bin/env bash
# Fetches JUCE 8 as Debian's newer source package `juce`, unpacks it with
# Debian's patches applied, then applies ours from patches/juce/ in name
# order. Uses a private apt configuration (own sources, state and cache
# folders) so the machine's apt set-up is left untouched. The archive URI is
# taken from the machine's configured Debian sources.
# Idempotent: a tree unpacked with the current set of our patches is reused;
# when the set changes the tree is unpacked afresh from the downloaded source.
# A patch that no longer applies stops the set-up with an error.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
deps="$root/.deps"
tree="$deps/juce"
stamp="$tree/.fetched"
patch_stamp="$tree/.patched"
patches=("$root"/patches/juce/*.patch)
[[ -e "${patches[0]}" ]] || patches=()

patch_set_id() {
    if ((${#patches[@]})); then
        (cd "$root" && sha256sum "${patches[@]#"$root/"}")
    else
        echo "none"
    fi
}

if [[ -f "$stamp" && -f "$patch_stamp" ]] && [[ "$(cat "$patch_stamp")" == "$(patch_set_id)" ]]; then
    echo "JUCE: using $(cat "$stamp") in $tree"
    exit 0
fi

# Unpacks the downloaded source package into $tree and applies our patches.
unpack() {
    local dsc="$1" work="$deps/src/unpacked"
    rm -rf "$work"
    dpkg-source --no-check -x "$dsc" "$work" >/dev/null
    local p
    for p in "${patches[@]}"; do
        if ! patch -d "$work" -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch -r - -s < "$p"; then
            echo "fetch-juce: ${p#"$root/"} no longer applies to ${dsc%.dsc}; update or drop it" >&2
            rm -rf "$work"
            exit 1
        fi
        echo "JUCE: applied ${p#"$root/"}"
    done
    rm -rf "$tree"
    mv "$work" "$tree"
    echo "${dsc%.dsc}" > "$stamp"
    patch_set_id > "$patch_stamp"
}

# The source package is downloaded once; a changed patch set only unpacks again.
if dsc=$(cd "$deps/src" 2>/dev/null && ls juce_*.dsc 2>/dev/null | head -n 1) && [[ -n "$dsc" ]]; then
    cd "$deps/src"
    unpack "$dsc"
    echo "JUCE: unpacked ${dsc%.dsc} into $tree"
    exit 0
fi

. "$root/scripts/lib/debian-source.sh"
download_debian_source juce trixie "$deps/apt" "$deps/src"
cd "$deps/src"
dsc=$(ls juce_*.dsc | head -n 1)
unpack "$dsc"
echo "JUCE: fetched ${dsc%.dsc} into $tree"
