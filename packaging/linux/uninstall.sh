#!/bin/sh
# Removes what install.sh installed for the current user. Your settings
# (~/.config/KESTRANE_AUDIO, or $XDG_CONFIG_HOME/KESTRANE_AUDIO) stay; delete
# them by hand to start afresh.
set -eu

data="${XDG_DATA_HOME:-$HOME/.local/share}"
manifest="$data/ostrel-brisko/installed-files"
quiet=0
[ "${1:-}" = "--quiet" ] && quiet=1

if [ ! -f "$manifest" ]; then
    [ "$quiet" -eq 1 ] || echo "OSTREL Brisko is not installed for $(id -un) (no $manifest)."
    exit 0
fi

while IFS= read -r path; do
    case "$path" in
        "$HOME"/*) rm -rf "$path" ;;    # only ever below the home folder
    esac
    [ "$quiet" -eq 1 ] || echo "removed $path"
done < "$manifest"
rm -f "$manifest"
rmdir "$data/ostrel-brisko" 2>/dev/null || true

command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$data/applications" 2>/dev/null || true
config="${XDG_CONFIG_HOME:-$HOME/.config}"
case "$config" in /*) ;; *) config="$HOME/.config" ;; esac
[ "$quiet" -eq 1 ] || echo "OSTREL Brisko is uninstalled. Your settings are kept in $config/KESTRANE_AUDIO."
