#!/usr/bin/env bash
# Sets up, builds and runs every test: the native suites through CTest
# (engine, state, editor, the bundle loaded as a host loads it, the web view
# under Xvfb), then the Debug tier (scripts/debug-tier.sh: a Debug build in
# build-debug/ where any framework assertion or leak fails the test), and the
# page and asset suites in Node.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

status=0
(cd "$build" && ctest --output-on-failure --timeout 1200) || status=1

"$root/scripts/debug-tier.sh" || status=1

for suite in assets page; do
    if compgen -G "$root/tests/$suite/*.test.*js" >/dev/null; then
        (cd "$root" && npm run --silent "test:$suite") || status=1
    fi
done

if ((status)); then
    echo "test.sh: FAILED" >&2
else
    echo "test.sh: all tests passed"
fi
exit "$status"
