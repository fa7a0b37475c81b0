#!/usr/bin/env bash
# Installs the artwork toolchain (only what is missing): SVG rasteriser,
# WebP encoders, ImageMagick, numpy for the sound synthesis and the fonts
# the panel legends are set in. Building the plug-in and running the tests
# need none of this: the generated assets are committed under ui/assets/.
set -euo pipefail

packages=(
    librsvg2-bin webp imagemagick python3 python3-numpy
    fonts-urw-base35 fonts-dejavu-core fonts-bebas-neue
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup-art: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get -qq update
    "${sudo_cmd[@]}" apt-get -qq install -y --no-install-recommends "${missing[@]}" >/dev/null
    fc-cache -f >/dev/null 2>&1 || true
fi
