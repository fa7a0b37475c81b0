#!/usr/bin/env bash
# Regenerates every image and the intro sound in ui/assets/ from the sources
# in art/. Installs the art toolchain first if it is missing.
#   scripts/make-art.sh            write ui/assets/
#   scripts/make-art.sh --keep DIR also keep the intermediate SVG/PNG in DIR
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup-art.sh"

# Debian's interpreter carries python3-numpy; a user-level python may not.
python=/usr/bin/python3
[[ -x $python ]] || python="$(command -v python3)"

exec "$python" "$root/scripts/art/build.py" "$@"
