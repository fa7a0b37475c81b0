#!/usr/bin/env bash
# Installs everything the build and the tests need, idempotently:
# Debian packages (only the missing ones), JUCE 8 (Debian source package),
# and the npm packages of package-lock.json.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config ccache dpkg-dev clang libclang-rt-14-dev
    # what a JUCE 8 plug-in with a web view links on Linux
    libwebkit2gtk-4.1-dev libasound2-dev libfreetype-dev libfontconfig-dev
    libjpeg-dev libpng-dev zlib1g-dev libflac-dev
    # tests and benchmarks
    libgtest-dev libbenchmark-dev xvfb xauth xdotool x11-utils imagemagick
    chromium python3-fonttools python3-brotli nodejs locales
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get -qq update
    "${sudo_cmd[@]}" apt-get -qq install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

"$root/scripts/fetch-juce.sh"

if [[ -f "$root/package-lock.json" ]]; then
    stamp="$root/node_modules/.lock-stamp"
    if [[ ! -f "$stamp" ]] || ! cmp -s "$root/package-lock.json" "$stamp"; then
        (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
        cp "$root/package-lock.json" "$stamp"
    fi
fi
