#!/usr/bin/env bash
# Builds the release (scripts/release.sh) and installs it on clean Debian 12
# roots, as a user would: the .deb with apt, the archive with its install.sh
# as a user without root; checks that the Standalone shows its page, that a
# VST3 host loads and runs the installed bundle, that ostrel-stage works, and
# that removing leaves nothing behind. The clean root is made once with
# debootstrap and kept in .deps/roots/. Needs root.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_BUILD_DIR:-$root/build}"

"$root/scripts/release.sh"
. "$root/scripts/lib/apt.sh"
ensure_debian_packages install-test debootstrap
"$root/scripts/build.sh" ostrel-host

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${OSTREL_RELEASE_BUILD_DIR:-$root/build-release}/CMakeCache.txt")
out="${OSTREL_RELEASE_OUT:-$root/out/release}"
exec python3 "$root/tests/install/clean_root_test.py" \
    --deb "$out/ostrel-brisko_${version}_$(dpkg --print-architecture).deb" \
    --tarball "$out/ostrel-brisko-${version}-linux-x86_64.tar.gz" \
    --host "$build/tools/host/ostrel-host" \
    --artifacts "$root/test-artifacts/install" "$@"
