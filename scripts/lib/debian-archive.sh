# Sourced by the scripts that reach Debian's archive by themselves (JUCE's
# source package, the clean Debian roots of the install test): the archive
# the machine's own apt sources use, so that no host name is written anywhere.

# Prints the URI of the machine's Debian archive (deb822 or one-line form).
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
