#!/usr/bin/env bash
# The native tests under the sanitizers, built with clang in folders of their
# own (the first build of each compiles the framework again: allow half an
# hour per folder on a 2-core machine):
#
#   address   AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/):
#             every native test program and the bundle the host tests load
#   thread    ThreadSanitizer (build-tsan/): the threaded ones - the audio
#             thread's rules, 32 instances on two audio threads, the bundle in
#             the framework's VST3 hosting, the editor's rules, the state
#             chunk and the state calls from other threads while audio runs
#
#   scripts/sanitize.sh [address|thread]...     (both when none is named)
#
# Any sanitizer report fails the run. Tests whose programs load the plug-in's
# module into a process of their own are left out, since such a process has no
# sanitizer runtime to load an instrumented module with: the web view tests
# (the web view's helper), the validators and Ardour; the LV2 tests, whose
# bundle is not built here; and the coexistence tests, which open the web view,
# load the LV2 or a second plug-in built without a sanitizer.
# Suppressions (each with the reason) are in tests/sanitizers/.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
suppressions="$root/tests/sanitizers"
kinds=("$@")
((${#kinds[@]})) || kinds=(address thread)

"$root/scripts/setup.sh" clang-14 libclang-rt-14-dev

# Configures a clang build folder once (compilers and flags are read then)
# and builds the named targets in it.
build_with() {
    local folder="$1" flags="$2"
    shift 2
    # The build runs instrumented helpers (the VST3 module's description is
    # made by loading it); their leaks at exit are not the build's business.
    ASAN_OPTIONS=detect_leaks=0 CC=clang-14 CXX=clang++-14 CFLAGS="$flags" CXXFLAGS="$flags" \
        OSTREL_BUILD_DIR="$folder" \
        OSTREL_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_BENCHMARKS=OFF" \
        "$root/scripts/build.sh" "$@"
}

# Runs the folder's CTest tests but the exhaustive sweep, the tests left out
# above, the tests of programs not built there and those named by the pattern.
run_tests() {
    local folder="$1" excluded="$2"
    (cd "$folder" && nice -n 10 ctest --output-on-failure --timeout 1800 -LE "exhaustive|validators|daw|coexistence" \
        -E "NOT_BUILT|^webview_|^lv2_${excluded:+|$excluded}")
}

status=0
for kind in "${kinds[@]}"; do
    case "$kind" in
    address)
        folder="$root/build-asan"
        build_with "$folder" "-fsanitize=address,undefined -fno-omit-frame-pointer -g" \
            OstrelBrisko_VST3 processor_tests engine_tests engine_realtime_tests state_tests settings_tests \
            state_thread_tests state_fuzz host_tests engine_host_tests host_state_tests many_instances_tests \
            display_tests editor_rules_tests editor_tests editor_headless_tests stage_tests
        echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
        ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1" \
        LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$suppressions/ubsan.supp" \
            run_tests "$folder" '' || status=1
        ;;
    thread)
        folder="$root/build-tsan"
        build_with "$folder" "-fsanitize=thread -g" \
            OstrelBrisko_VST3 engine_realtime_tests state_tests settings_tests state_thread_tests \
            host_tests engine_host_tests host_state_tests many_instances_tests editor_rules_tests
        echo "== ThreadSanitizer"
        # report_destroy_locked=0 and detect_deadlocks=0: the framework's
        # MessageManager::Lock, taken on the thread that already holds the message
        # manager (the VST3 wrapper does so whenever the host creates a component
        # on its message thread), keeps its own entry mutex locked without marking
        # itself acquired and is destroyed holding it. That mutex belongs to the
        # short-lived lock object alone and nothing waits on it, but the runtime
        # counts it as held for ever: its report can deadlock this runtime while
        # it unwinds, and 32 instances make the message thread "hold" 64 such
        # mutexes, beyond what the deadlock detector can track (it stops with a
        # CHECK failure). Data races are still reported.
        TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:report_destroy_locked=0:detect_deadlocks=0:suppressions=$suppressions/tsan.supp" \
            run_tests "$folder" 'NoDisplay.InAPrivate|state_fuzz_bounded' || status=1
        ;;
    *)
        echo "usage: scripts/sanitize.sh [address|thread]..." >&2
        exit 2
        ;;
    esac
done

if ((status)); then
    echo "sanitize.sh: FAILED" >&2
else
    echo "sanitize.sh: no sanitizer reports"
fi
exit "$status"
