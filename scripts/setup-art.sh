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

. "$(dirname "$0")/lib/apt.sh"
ensure_debian_packages setup-art "${packages[@]}"
if ((debian_packages_installed)); then
    fc-cache -f >/dev/null 2>&1 || true
fi
