#!/bin/sh
# Runs a test program in a private mount and network namespace with its own
# empty /tmp, so that display :0 (its socket in /tmp/.X11-unix, its lock file
# and the abstract socket of the same name) can belong to the test alone,
# whatever X servers the machine runs. Exits 77 (skipped) where such
# namespaces are not allowed.
#
#   run-with-private-x.sh <program> [arguments...]

unshare --mount --net --propagation private true 2>/dev/null || {
    echo "run-with-private-x: mount and network namespaces are not available here; skipped" >&2
    exit 77
}

exec unshare --mount --net --propagation private sh -c '
    mount -t tmpfs ostrel-private-tmp /tmp || exit 77
    OSTREL_TEST_PRIVATE_X=1 exec "$@"
' run-with-private-x "$@"
