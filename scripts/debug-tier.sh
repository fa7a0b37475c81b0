#!/usr/bin/env bash
# The Debug tier, part of scripts/test.sh: the product and its tests built in
# Debug in a folder of their own (build-debug/, through the compiler cache),
# where the framework's own checks are on - its assertions, its message-thread
# checks and its leak detector - and our code's jasserts with them. Every test
# runs through a launcher that fails it on any assertion or leak the
# framework reports and the allowed list does not name
# (tests/framework_checks/). Nothing of this build is shipped.
#
# scripts/test.sh runs its native suites, the state fuzzer's bounded run,
# ostrel-stage on its demo files and the proof that the launcher fails a
# deliberate assertion and a deliberate leak. With --editors (scripts/stress.sh
# runs it so) it runs the tier's editor and cycle tests instead: the VST3 and
# LV2 load-process-unload cycles, the editor end to end in the real web view,
# 20 editor open/close cycles with audio playing and two editors at once; they
# take about six minutes, too long for the test command on top of this
# folder's first build. Left out of both: the exhaustive sweep (a billion cases,
# unoptimised), the validators and the DAWs, the pixel table and the clip lamp
# (timing-sensitive drawing the release build checks), the runtime-library,
# LV2 tool and LV2 window checks, the other coexistence checks, and the tests
# of scripts and metadata.
#
#   scripts/debug-tier.sh [--editors]      (scripts/setup.sh must have run)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$root/build-debug"

OSTREL_BUILD_DIR="$folder" \
OSTREL_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug -DOSTREL_BUILD_BENCHMARKS=OFF" \
    "$root/scripts/build.sh" \
    OstrelBrisko_VST3 OstrelBrisko_LV2 OstrelBrisko_Standalone ostrel-gui-host ostrel-stage \
    processor_tests engine_tests engine_realtime_tests state_tests settings_tests state_thread_tests \
    host_tests lv2_host_tests many_instances_tests engine_host_tests host_state_tests display_tests \
    editor_rules_tests editor_tests editor_headless_tests stage_tests state_fuzz module_unload_tests \
    deliberate_faults

editors='^webview_(end_to_end|editor_cycles|two_editors)$|^Modules/ModuleUnload\.'
left_out='NOT_BUILT|^webview_(pixel_table|clip_lamp|runtime_libraries)$|^lv2_(tools|ui)$|^coexistence_'
left_out+='|^(run_script|packaging_metadata|architecture_rules)$'
cd "$folder"
if [[ "${1:-}" == "--editors" ]]; then
    echo "== Debug tier: the editor and cycle tests in $folder, failed by any report of the framework's checks"
    exec ctest --output-on-failure --timeout 1200 -R "$editors"
fi
echo "== Debug tier: the tests in $folder, failed by any report of the framework's checks"
exec ctest --output-on-failure --timeout 1200 -LE "exhaustive|validators|daw" -E "$left_out|$editors"
