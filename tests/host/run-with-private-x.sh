#!/bin/sh
# Runs a test program in a private mount and network namespace with its own
# empty /tmp/.X11-unix, so that display :0 (its socket there and the abstract
# socket of the same name) can belong to the test alone, whatever X servers the
# machine runs; the test's server takes no lock file (-nolock). The rest of /tmp
# stays as it is: the test program itself may live there (a clone in a
# temporary folder). Exits 77 (skipped) where such namespaces are not allowed.
#
#   run-with-private-x.sh <program> [arguments...]

unshare --mount --net --propagation private true 2>/dev/null || {
    echo "run-with-private-x: mount and network namespaces are not available here; skipped" >&2
    exit 77
}

exec unshare --mount --net --propagation private sh -c '
    [ -d /tmp/.X11-unix ] || { mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; } || exit 77
    mount -t tmpfs -o mode=1777 ostrel-private-x11 /tmp/.X11-unix || exit 77
    OSTREL_TEST_PRIVATE_X=1 exec "$@"
' run-with-private-x "$@"
