#!/usr/bin/env bash
# Fetches JUCE 8 as Debian's newer source package `juce` and unpacks it with
# Debian's patches applied. Uses a private apt configuration (own sources,
# state and cache folders) so the machine's apt set-up is left untouched.
# The archive URI is taken from the machine's configured Debian sources.
# Idempotent: an existing tree is reused.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
deps="$root/.deps"
tree="$deps/juce"
stamp="$tree/.fetched"

if [[ -f "$stamp" ]]; then
    echo "JUCE: using $(cat "$stamp") in $tree"
    exit 0
fi

# The Debian archive the machine already uses (deb822 or one-line form).
find_debian_uri() {
    local f uri
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$f" ]] || continue
        uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' "$f" \
              | grep -E '/debian/?$' | head -n 1 || true)
        [[ -n "$uri" ]] && { echo "${uri%/}"; return 0; }
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f "$f" ]] || continue
        uri=$(awk '$1 == "deb" || $1 == "deb-src" {
                       for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i; break } }' "$f" \
              | grep -E '/debian/?$' | head -n 1 || true)
        [[ -n "$uri" ]] && { echo "${uri%/}"; return 0; }
    done
    return 1
}

uri=$(find_debian_uri) || { echo "fetch-juce: no Debian archive found in the apt sources" >&2; exit 1; }

apt_dir="$deps/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" \
         "$apt_dir/cache/archives/partial" "$deps/src"
cat > "$apt_dir/sources.list.d/juce-src.sources" <<SRC
Types: deb-src
URIs: $uri
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC

apt_opts=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State=$apt_dir/state"
    -o "Dir::State::status=/var/lib/dpkg/status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
)

apt-get "${apt_opts[@]}" -qq update
cd "$deps/src"
rm -rf ./juce-*/ ./juce_*
apt-get "${apt_opts[@]}" -qq source --download-only juce
dsc=$(ls juce_*.dsc | head -n 1)
dpkg-source --no-check -x "$dsc" unpacked >/dev/null
rm -rf "$tree"
mv unpacked "$tree"
echo "${dsc%.dsc}" > "$stamp"
echo "JUCE: fetched ${dsc%.dsc} into $tree"
