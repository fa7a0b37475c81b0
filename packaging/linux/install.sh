#!/bin/sh
# Installs OSTREL Brisko for the current user, without root:
#   ~/.vst3/OSTREL Brisko.vst3                 the VST3 plug-in
#   ~/.lv2/OSTREL Brisko.lv2                   the LV2 plug-in
#   ~/.local/bin/ostrel-brisko, ostrel-stage   the Standalone and the offline tool
#   ~/.local/share/applications, icons         the Standalone in the desktop's menus
#   ~/.local/share/metainfo                    its description for software centres
# Running it again installs afresh. uninstall.sh removes what it installed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
data="${XDG_DATA_HOME:-$HOME/.local/share}"
bin="$HOME/.local/bin"
vst3="$HOME/.vst3"
lv2="$HOME/.lv2"
manifest="$data/ostrel-brisko/installed-files"

if [ "$(id -u)" -eq 0 ]; then
    echo "install.sh installs for one user; run it as that user, not as root." >&2
    echo "(For every user of a Debian or Ubuntu system, install the .deb package instead.)" >&2
    exit 1
fi

# What an earlier install left, so that nothing stale stays behind.
if [ -f "$manifest" ]; then
    "$here/uninstall.sh" --quiet
fi

mkdir -p "$bin" "$vst3" "$lv2" "$data/applications" "$data/metainfo" "$(dirname "$manifest")"
: > "$manifest.new"
record() { printf '%s\n' "$1" >> "$manifest.new"; }

rm -rf "$vst3/OSTREL Brisko.vst3"
cp -R "$here/OSTREL Brisko.vst3" "$vst3/"
record "$vst3/OSTREL Brisko.vst3"

rm -rf "$lv2/OSTREL Brisko.lv2"
cp -R "$here/OSTREL Brisko.lv2" "$lv2/"
record "$lv2/OSTREL Brisko.lv2"

for program in ostrel-brisko ostrel-stage; do
    cp "$here/bin/$program" "$bin/$program"
    chmod 0755 "$bin/$program"
    record "$bin/$program"
done

# The menu entry names the program by its full path: ~/.local/bin is not on
# every desktop's search path.
sed "s|^Exec=ostrel-brisko|Exec=\"$bin/ostrel-brisko\"|" \
    "$here/share/applications/ostrel-brisko.desktop" > "$data/applications/ostrel-brisko.desktop"
record "$data/applications/ostrel-brisko.desktop"

for metainfo in "$here"/share/metainfo/*.metainfo.xml; do
    cp "$metainfo" "$data/metainfo/"
    record "$data/metainfo/$(basename "$metainfo")"
done

for icon in "$here"/share/icons/hicolor/*/apps/ostrel-brisko.png; do
    size=$(basename "$(dirname "$(dirname "$icon")")")
    mkdir -p "$data/icons/hicolor/$size/apps"
    cp "$icon" "$data/icons/hicolor/$size/apps/ostrel-brisko.png"
    record "$data/icons/hicolor/$size/apps/ostrel-brisko.png"
done
mv "$manifest.new" "$manifest"

command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$data/applications" 2>/dev/null || true

echo "Installed OSTREL Brisko $(cat "$here/VERSION"):"
echo "  VST3 plug-in  $vst3/OSTREL Brisko.vst3  (your DAW lists it as \"OSTREL Brisko\", KESTRANE AUDIO)"
echo "  LV2 plug-in   $lv2/OSTREL Brisko.lv2  (for LV2 hosts: Ardour, Carla, Qtractor, Zrythm)"
echo "  Standalone    $bin/ostrel-brisko  (also in the desktop's menu: Sound & Video)"
echo "  Offline tool  $bin/ostrel-stage"
case ":$PATH:" in
    *":$bin:"*) ;;
    *) echo "  ($bin is not on your PATH: start the programs by their full path, or add it.)" ;;
esac

# The libraries the window and the sound need, which the system must provide.
known=$(PATH="$PATH:/sbin:/usr/sbin" ldconfig -p 2>/dev/null || true)
missing=""
for pair in libasound.so.2:libasound2 libfreetype.so.6:libfreetype6 libfontconfig.so.1:libfontconfig1 \
            libX11.so.6:libx11-6 libXext.so.6:libxext6 libXcursor.so.1:libxcursor1 \
            libXinerama.so.1:libxinerama1 libXrender.so.1:libxrender1 libXrandr.so.2:libxrandr2 \
            libgtk-3.so.0:libgtk-3-0 libwebkit2gtk-4.1.so.0:libwebkit2gtk-4.1-0 \
            libFLAC.so.12:libflac12; do
    library=${pair%%:*}
    if ! printf '%s\n' "$known" | grep -q "^[[:space:]]*$library "; then
        missing="$missing ${pair#*:}"
    fi
done
if [ -n "$missing" ]; then
    echo
    echo "This system still needs these runtime libraries (Debian and Ubuntu package names):"
    echo "  $missing"
    echo "For example: sudo apt install$missing"
    echo "(Other distributions: GTK 3, WebKitGTK 4.1, ALSA, FreeType, Fontconfig, FLAC and the X11 client libraries.)"
else
    echo "Every runtime library it needs is installed."
fi
