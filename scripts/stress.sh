#!/usr/bin/env bash
# The long stress runs, beyond the shortened ones of scripts/test.sh:
#
#   1. the editor opened and closed 100 times (or the number given) in one
#      host process with audio running: leftovers after every close, the
#      host's memory and open files, the time each close takes;
#   2. two editors open at once, each following its own instance, and each
#      going on when the other closes first;
#   3. 32 instances at 48 kHz with 64-sample blocks: the share of the block
#      period a round takes (benchmark against a reference), then a paced
#      real-time run of 30 s;
#   4. the display cases: an X server that ends under the loaded plug-in, and
#      a host without DISPLAY next to an X server at :0;
#   5. the Debug tier's editor and cycle tests (scripts/debug-tier.sh
#      --editors): the module unload cycles, the editor end to end, 20 editor
#      cycles and two editors, in build-debug/, failed by any framework
#      assertion or leak.
#
#   scripts/stress.sh [editor cycles]
#
# Figures and screenshots go to test-artifacts/stress/ (cycles.json has one
# line per cycle). Takes about 15 minutes on a 2-core machine, and the Debug
# folder's first build about 20 more.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_BUILD_DIR:-$root/build}"
cycles="${1:-100}"
artifacts="$root/test-artifacts/stress"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" OstrelBrisko_VST3 ostrel-gui-host many_instances_benchmark display_tests

mkdir -p "$artifacts"
bundle="$build/OstrelBrisko_artefacts/Release/VST3/OSTREL Brisko.vst3"
stress=(nice -n 10 python3 "$root/tests/webview/editor_stress_test.py"
        --host "$build/tools/host/ostrel-gui-host" --bundle "$bundle" --artifacts "$artifacts")
status=0

echo "== 1. the editor opened and closed $cycles times"
"${stress[@]}" cycles --count "$cycles" || status=1

echo "== 2. two editors at once"
"${stress[@]}" two-editors || status=1

echo "== 3. 32 instances, 48 kHz, 64-sample blocks"
nice -n 10 "$build/benchmarks/many_instances_benchmark" --realtime-seconds=30 | tee "$artifacts/many-instances.txt" \
    || status=1

echo "== 4. displays that go away or were never there"
nice -n 10 "$build/tests/display_tests" || status=1
"$root/tests/host/run-with-private-x.sh" "$build/tests/display_tests" --gtest_filter='NoDisplay.*' || {
    code=$?
    ((code == 77)) || status=1
}

echo "== 5. the Debug tier's editor and cycle tests"
nice -n 10 "$root/scripts/debug-tier.sh" --editors || status=1

if ((status)); then
    echo "stress.sh: FAILED" >&2
else
    echo "stress.sh: all runs passed; figures in $artifacts"
fi
exit "$status"
