# Sourced by the scripts that fetch a Debian source package by name (JUCE 8
# for the plug-in, JUCE 7 for a test fixture): downloads it through a private
# apt configuration (its own sources, state and cache folders), so that the
# machine's apt set-up is left untouched. The archive is the one the machine's
# own Debian sources name.

. "$(dirname "${BASH_SOURCE[0]}")/debian-archive.sh"

# download_debian_source <package> <suite> <apt folder> <download folder>
# Leaves <package>_*.dsc and its files in the download folder.
download_debian_source() {
    local package="$1" suite="$2" apt_dir="$3" dest="$4" uri
    uri=$(find_debian_uri) || { echo "$package: no Debian archive found in the apt sources" >&2; return 1; }

    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" \
             "$apt_dir/cache/archives/partial" "$dest"
    cat > "$apt_dir/sources.list.d/$package-src.sources" <<SRC
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC

    local apt_opts=(
        -o "Dir::Etc::SourceList=/dev/null"
        -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
        -o "Dir::State=$apt_dir/state"
        -o "Dir::State::status=/var/lib/dpkg/status"
        -o "Dir::Cache=$apt_dir/cache"
        -o "APT::Sandbox::User=root"
    )

    apt-get "${apt_opts[@]}" -qq update
    (cd "$dest" && rm -rf ./"$package"-*/ ./"$package"_* \
        && apt-get "${apt_opts[@]}" -qq source --download-only "$package")
}
