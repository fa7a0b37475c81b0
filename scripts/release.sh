#!/usr/bin/env bash
# Builds an optimised release (link-time optimisation on) in build-release/
# and packages it into out/release/:
#
#   ostrel-brisko_<version>_amd64.deb              for Debian 12 and its kin
#   ostrel-brisko-<version>-linux-x86_64.tar.gz    any x86_64 Linux: install.sh
#                                                  installs for the current user
#
# The version is the CMake project's. Sets up what it needs first, as the
# other commands do.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_RELEASE_BUILD_DIR:-$root/build-release}"
out="${OSTREL_RELEASE_OUT:-$root/out/release}"

"$root/scripts/setup.sh" lintian

OSTREL_BUILD_DIR="$build" \
OSTREL_CMAKE_ARGS="-DOSTREL_LTO=ON -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCHMARKS=OFF
                   -DCMAKE_C_FLAGS=-D_FORTIFY_SOURCE=2 -DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2
                   -DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro,-z,now -DCMAKE_SHARED_LINKER_FLAGS=-Wl,-z,relro,-z,now
                   -DCMAKE_MODULE_LINKER_FLAGS=-Wl,-z,relro,-z,now" \
    "$root/scripts/build.sh" OstrelBrisko_VST3 OstrelBrisko_LV2 OstrelBrisko_Standalone ostrel-stage

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n "$version" ]] || { echo "release: no project version in $build/CMakeCache.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
artefacts="$build/OstrelBrisko_artefacts/Release"
bundle="$artefacts/VST3/OSTREL Brisko.vst3"
lv2_bundle="$artefacts/LV2/OSTREL Brisko.lv2"
standalone="$artefacts/Standalone/OSTREL Brisko"
stage="$build/tools/stage/ostrel-stage"
packaging="$root/packaging/linux"

# The release's date: the last commit's, or SOURCE_DATE_EPOCH's (reproducible builds).
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}"
release_date=$(date -u -d "@$epoch" +%F)
metainfo_name="com.kestrane_audio.ostrel_brisko.metainfo.xml"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# The icon, in the usual hicolor sizes, from the mascot's artwork.
make_icons() {
    local dest="$1" size
    for size in 16 24 32 48 64 128 256; do
        mkdir -p "$dest/${size}x${size}/apps"
        convert "$root/ui/assets/PIRKET.png" -trim +repage -resize "${size}x${size}" \
            -background none -gravity center -extent "${size}x${size}" \
            -strip "$dest/${size}x${size}/apps/ostrel-brisko.png"
    done
}

# Stripped copies of the programs and the two bundles.
install_programs() {
    local bin="$1" vst3="$2" lv2="$3" copy
    mkdir -p "$bin" "$vst3" "$lv2"
    install -m 0755 "$standalone" "$bin/ostrel-brisko"
    install -m 0755 "$stage" "$bin/ostrel-stage"
    strip --remove-section=.comment --remove-section=.note "$bin/ostrel-brisko" "$bin/ostrel-stage"
    cp -R "$bundle" "$vst3/"
    cp -R "$lv2_bundle" "$lv2/"
    for copy in "$vst3/OSTREL Brisko.vst3" "$lv2/OSTREL Brisko.lv2"; do
        find "$copy" -name '*.so' \
            -exec strip --strip-unneeded --remove-section=.comment --remove-section=.note {} +
        find "$copy" -type d -exec chmod 0755 {} +
        find "$copy" -type f -exec chmod 0644 {} +
    done
}

#------------------------------------------------------------------------------
# The Debian package
deb_root="$work/deb"
doc="$deb_root/usr/share/doc/ostrel-brisko"
install_programs "$deb_root/usr/bin" "$deb_root/usr/lib/vst3" "$deb_root/usr/lib/lv2"
# The packaged modules export their formats' entry points and nothing more.
python3 "$root/tests/coexistence/module_exports_test.py" \
    --vst3 "$(echo "$deb_root/usr/lib/vst3/OSTREL Brisko.vst3/Contents/"*/*.so)" \
    --lv2 "$(echo "$deb_root/usr/lib/lv2/OSTREL Brisko.lv2/"*.so)"
install -D -m 0644 "$packaging/ostrel-brisko.desktop" "$deb_root/usr/share/applications/ostrel-brisko.desktop"
mkdir -p "$deb_root/usr/share/metainfo"
"$packaging/metainfo.sh" "$version" "$release_date" > "$deb_root/usr/share/metainfo/$metainfo_name"
chmod 0644 "$deb_root/usr/share/metainfo/$metainfo_name"
make_icons "$deb_root/usr/share/icons/hicolor"
install -D -m 0644 "$packaging/README" "$doc/README"
install -D -m 0644 "$packaging/ostrel-brisko.1" "$deb_root/usr/share/man/man1/ostrel-brisko.1"
install -D -m 0644 "$packaging/ostrel-stage.1" "$deb_root/usr/share/man/man1/ostrel-stage.1"
gzip -9n "$deb_root/usr/share/man/man1/"*.1
{
    cat "$packaging/copyright.head"
    echo
    echo "License: OFL-1.1"
    # The fonts share the licence's text; their first lines are their copyrights.
    tail -n +2 "$root/licenses/ZenMaruGothic-OFL.txt" | sed '/./,$!d' | sed 's/^$/./; s/^/ /'
} > "$doc/copyright"
chmod 0644 "$doc/copyright"
{
    echo "ostrel-brisko ($version) stable; urgency=medium"
    echo
    echo "  * Release $version."
    echo
    echo " -- KESTRANE AUDIO <packages@kestrane-audio.com>  $(date -R -d "@$epoch")"
} | gzip -9n > "$doc/changelog.gz"

# Libraries the programs link, as dpkg-shlibdeps finds them, and those the
# framework opens at run time with dlopen, which no scan can see: the X11
# client libraries of the window system and GTK with WebKitGTK for the web
# view.
mkdir -p "$work/shlibs/debian"
printf 'Source: ostrel-brisko\n\nPackage: ostrel-brisko\nArchitecture: any\n' > "$work/shlibs/debian/control"
linked=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e "$deb_root/usr/bin/ostrel-brisko" \
             -e "$deb_root/usr/bin/ostrel-stage" \
             -e "$deb_root/usr/lib/vst3/OSTREL Brisko.vst3/Contents/"*/*.so \
             -e "$deb_root/usr/lib/lv2/OSTREL Brisko.lv2/"*.so 2>/dev/null \
         | sed -n 's/^shlibs:Depends=//p')
[[ -n "$linked" ]] || { echo "release: dpkg-shlibdeps found no libraries" >&2; exit 1; }
opened="libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2, libgtk-3-0, libwebkit2gtk-4.1-0"

mkdir -p "$deb_root/DEBIAN"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" \
    -e "s/@INSTALLED_SIZE@/$(du -sk --exclude=DEBIAN "$deb_root" | cut -f1)/" \
    -e "s/@DEPENDS@/$linked, $opened/" \
    "$packaging/control.in" > "$deb_root/DEBIAN/control"
(cd "$deb_root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$deb_root/DEBIAN/md5sums"
chmod 0644 "$deb_root/DEBIAN/md5sums"
deb="$out/ostrel-brisko_${version}_${arch}.deb"
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$deb_root" "$deb" >/dev/null
echo "release: $deb ($(du -h "$deb" | cut -f1))"

#------------------------------------------------------------------------------
# The portable archive
name="ostrel-brisko-${version}-linux-x86_64"
tar_root="$work/tar/$name"
install_programs "$tar_root/bin" "$tar_root" "$tar_root"
install -D -m 0644 "$packaging/ostrel-brisko.desktop" "$tar_root/share/applications/ostrel-brisko.desktop"
mkdir -p "$tar_root/share/metainfo"
"$packaging/metainfo.sh" "$version" "$release_date" > "$tar_root/share/metainfo/$metainfo_name"
chmod 0644 "$tar_root/share/metainfo/$metainfo_name"
make_icons "$tar_root/share/icons/hicolor"
install -m 0755 "$packaging/install.sh" "$packaging/uninstall.sh" "$tar_root/"
install -m 0644 "$packaging/README" "$tar_root/README"
mkdir -p "$tar_root/licenses"
install -m 0644 "$root"/licenses/*.txt "$tar_root/licenses/"
echo "$version" > "$tar_root/VERSION"
tarball="$out/$name.tar.gz"
tar -C "$work/tar" --owner=0 --group=0 --numeric-owner --sort=name -czf "$tarball" "$name"
echo "release: $tarball ($(du -h "$tarball" | cut -f1))"

#------------------------------------------------------------------------------
echo
echo "lintian:"
lintian --tag-display-limit 0 --display-info "$deb" 2>/dev/null || true
