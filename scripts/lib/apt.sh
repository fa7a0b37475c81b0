# Sourced by the set-up scripts: installs the named Debian packages that are
# not installed yet, by package name, through the machine's own apt sources.
# Sets debian_packages_installed to 1 when it installed anything.
ensure_debian_packages() {
    local label="$1"
    shift
    local missing=() p
    debian_packages_installed=0
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
            missing+=("$p")
        fi
    done

    ((${#missing[@]})) || return 0

    echo "$label: installing ${missing[*]}"
    local sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -qq update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -qq install -y --no-install-recommends "${missing[@]}" >/dev/null
    debian_packages_installed=1
}
