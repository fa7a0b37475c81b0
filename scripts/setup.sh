#!/usr/bin/env bash
# Installs everything the build and the tests need, idempotently:
# Debian packages (only the missing ones), JUCE 8 (Debian source package),
# JUCE 7 for a test fixture (Debian 12's source package),
# and the npm packages of package-lock.json. Extra Debian packages a script
# needs beyond these can be named as arguments.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config ccache dpkg-dev patch
    # what a JUCE 8 plug-in with a web view links on Linux
    libwebkit2gtk-4.1-dev libasound2-dev libfreetype-dev libfontconfig-dev
    libjpeg-dev libpng-dev zlib1g-dev libflac-dev
    # tests and benchmarks
    libgtest-dev libbenchmark-dev xvfb xauth xdotool x11-utils imagemagick
    chromium python3-fonttools python3-brotli locales
    # what the prebuilt plug-in validators (../shared/tools/validators) load
    libflac12 libvorbis0a libvorbisenc2 libvorbisfile3 libogg0 libasound2
    libfreetype6 libfontconfig1 libpng16-16 libjpeg62-turbo
    # the DAW the host test drives headless
    ardour
    # Debian's LV2 tools, and the LV2 core bundle they name classes from
    lilv-utils serdi lv2-dev
    # the validators of the package's AppStream metadata and desktop entry
    appstream desktop-file-utils
    # the LV2 host the LV2 window test drives (its console and GTK 3 front
    # ends), with a JACK server of its own and JACK's example clients
    jalv jackd2 libjack-jackd2-dev
)

# Node.js and npm: the machine's own when it has them (they may not come from
# Debian's packages), Debian's otherwise.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

packages+=("$@")

. "$root/scripts/lib/apt.sh"
ensure_debian_packages setup "${packages[@]}"

"$root/scripts/fetch-juce.sh"
"$root/scripts/fetch-juce7.sh"

if [[ -f "$root/package-lock.json" ]]; then
    stamp="$root/node_modules/.lock-stamp"
    if [[ ! -f "$stamp" ]] || ! cmp -s "$root/package-lock.json" "$stamp"; then
        (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
        cp "$root/package-lock.json" "$stamp"
    fi
fi
