#!/bin/sh
# Runs a test program with its own private, empty /var (a mount namespace with
# a tmpfs over /var), so that tests of the all-users settings file never see
# or touch the machine's real one. Exits 77 (skipped) where mount namespaces
# are not allowed.
#
#   run-with-private-var.sh <program> [arguments...]

unshare --mount --propagation private true 2>/dev/null || {
    echo "run-with-private-var: mount namespaces are not available here; skipped" >&2
    exit 77
}

exec unshare --mount --propagation private sh -c '
    mount -t tmpfs ostrel-private-var /var || exit 77
    OSTREL_TEST_PRIVATE_VAR=1 exec "$@"
' run-with-private-var "$@"
