#!/usr/bin/env bash
# hide-libraries.sh [--dev-names] [PATTERN...] -- COMMAND [ARG...]
#
# Runs COMMAND in a private mount namespace in which some files of the
# system's library folder do not exist, as on a desktop without the packages
# that ship them. The folder is covered by an overlay whose upper layer holds
# a whiteout for each hidden name; nothing outside the namespace changes.
#
#   --dev-names  hides every unversioned lib*.so symlink: the names only the
#                development packages install
#   PATTERN      hides the files matching it (a shell pattern, e.g.
#                'libwebkit2gtk-4.1.so*')
#
# Exits 77 where the machine does not allow the namespace or the overlay.
set -euo pipefail

if [[ "${OSTREL_HIDE_LIBRARIES_INSIDE:-}" != 1 ]]; then
    command -v unshare >/dev/null || { echo "hide-libraries: no unshare" >&2; exit 77; }
    OSTREL_HIDE_LIBRARIES_INSIDE=1 exec unshare --mount --propagation private "$0" "$@" \
        || { echo "hide-libraries: no private mount namespace here" >&2; exit 77; }
fi
unset OSTREL_HIDE_LIBRARIES_INSIDE

libdir=$(dirname "$(readlink -f "$(ldconfig -p | awk '/libc\.so\.6 .*x86-64|libc\.so\.6 / { print $NF; exit }')")")
libdir=$(readlink -f "$libdir")
[[ "$libdir" == /usr/* ]] || libdir="/usr$libdir"   # merged /usr: /lib is a link into it

hidden=()
while (($#)) && [[ "$1" != "--" ]]; do
    if [[ "$1" == --dev-names ]]; then
        while IFS= read -r -d '' f; do hidden+=("${f##*/}"); done \
            < <(find "$libdir" -maxdepth 1 -name 'lib*.so' -type l -print0)
    else
        for f in "$libdir"/$1; do [[ -e "$f" || -L "$f" ]] && hidden+=("${f##*/}"); done
    fi
    shift
done
[[ "${1:-}" == "--" ]] || { echo "usage: hide-libraries.sh [--dev-names] [PATTERN...] -- COMMAND..." >&2; exit 2; }
shift

# The layer lives in a tmpfs over /mnt, which only this namespace sees.
layer=/mnt
mount -t tmpfs tmpfs "$layer" || { echo "hide-libraries: cannot mount a tmpfs" >&2; exit 77; }
mkdir "$layer/upper" "$layer/work"
for name in "${hidden[@]}"; do [[ -e "$layer/upper/$name" ]] || mknod "$layer/upper/$name" c 0 0; done
mount -t overlay overlay -o "lowerdir=$libdir,upperdir=$layer/upper,workdir=$layer/work" "$libdir" \
    || { echo "hide-libraries: cannot mount an overlay" >&2; exit 77; }

echo "hide-libraries: ${#hidden[@]} names hidden in $libdir" >&2
exec "$@"
