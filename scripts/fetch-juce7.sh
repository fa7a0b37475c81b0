#!/usr/bin/env bash
# Fetches JUCE 7, Debian 12's own `juce` source package, by package name and
# unpacks it with Debian's patches into .deps/juce7. Only a test fixture is
# built from it: a small plug-in of another framework version, loaded beside
# ours in one host process (tests/coexistence). Nothing of ours is applied.
# Uses its own private apt configuration (scripts/lib/debian-source.sh), apart
# from JUCE 8's, so that the two suites' packages never mix.
# Idempotent: an unpacked tree is reused.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
deps="$root/.deps"
tree="$deps/juce7"
stamp="$tree/.fetched"
downloads="$deps/src-juce7"

if [[ -f "$stamp" ]]; then
    echo "JUCE 7 (test fixture): using $(cat "$stamp") in $tree"
    exit 0
fi

dsc=$(cd "$downloads" 2>/dev/null && ls juce_7*.dsc 2>/dev/null | head -n 1) || true
if [[ -z "$dsc" ]]; then
    . "$root/scripts/lib/debian-source.sh"
    download_debian_source juce bookworm "$deps/apt-juce7" "$downloads"
    dsc=$(cd "$downloads" && ls juce_7*.dsc | head -n 1)
fi

work="$downloads/unpacked"
rm -rf "$work"
(cd "$downloads" && dpkg-source --no-check -x "$dsc" "$work" >/dev/null)
rm -rf "$tree"
mv "$work" "$tree"
echo "${dsc%.dsc}" > "$stamp"
echo "JUCE 7 (test fixture): unpacked ${dsc%.dsc} into $tree"
