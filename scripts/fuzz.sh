#!/usr/bin/env bash
# Long fuzzing runs of the state chunk (what a host hands to
# setStateInformation), beyond the bounded run of the tests.
#
#   scripts/fuzz.sh [seconds] [libFuzzer options...]
#       coverage-guided libFuzzer with the address and undefined-behaviour
#       sanitizers, built with clang in its own folder (build-fuzz/, the first
#       build compiles JUCE again: several minutes). Default: 600 s.
#   scripts/fuzz.sh --mutation [seconds] [seed]
#       the seeded random-mutation driver of the tests (normal build), for as
#       long as asked. Default: 600 s, a seed from the clock.
#
# Failing inputs go to test-artifacts/fuzz/; the libFuzzer corpus grows in
# test-artifacts/fuzz/corpus/ and is reused by the next run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
artifacts="$root/test-artifacts/fuzz"
mkdir -p "$artifacts"

if [[ "${1:-}" == "--mutation" ]]; then
    seconds="${2:-600}"
    seed="${3:-$(date +%s)}"
    "$root/scripts/build.sh" state_fuzz
    build="${OSTREL_BUILD_DIR:-$root/build}"
    exec "$build/tests/fuzz/state_fuzz" --runs 1000000000000 --seconds "$seconds" --seed "$seed"
fi

seconds="${1:-600}"
shift || true

fuzzbuild="${OSTREL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
sanitizers="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -g"

# Compilers and flags are read when the folder is configured the first time.
CC=clang-14 CXX=clang++-14 CFLAGS="$sanitizers" CXXFLAGS="$sanitizers" \
    OSTREL_BUILD_DIR="$fuzzbuild" \
    OSTREL_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_LIBFUZZER=ON -DOSTREL_BUILD_BENCHMARKS=OFF" \
    "$root/scripts/build.sh" state_fuzz_libfuzzer state_fuzz

seeds="$artifacts/seeds"
corpus="$artifacts/corpus"
mkdir -p "$corpus"
ASAN_OPTIONS=detect_leaks=0 "$fuzzbuild/tests/fuzz/state_fuzz" --write-seeds "$seeds"

cd "$root"
exec "$fuzzbuild/tests/fuzz/state_fuzz_libfuzzer" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=16384 \
    -dict="$root/tests/fuzz/state.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$@" "$corpus" "$seeds"
