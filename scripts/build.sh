#!/usr/bin/env bash
# Configures (once) and builds the given targets, or everything.
# Builds are serialised machine-wide: two cores cannot take two at once.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_BUILD_DIR:-$root/build}"

export CCACHE_BASEDIR="$root"
export CCACHE_SLOPPINESS="time_macros,include_file_mtime,include_file_ctime"

exec 9>"${TMPDIR:-/tmp}/ostrel-build.lock"
flock 9

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${OSTREL_CMAKE_ARGS:-}
fi

if (($#)); then
    targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build "$build" "${targets[@]}"
else
    cmake --build "$build"
fi
