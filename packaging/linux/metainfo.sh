#!/bin/sh
# Writes the AppStream metadata (software centres' description of the
# program) for a release to standard output: the template beside this script
# with the version and the release date filled in.
#
#   metainfo.sh <version> <date as YYYY-MM-DD>
set -eu
[ $# -eq 2 ] || { echo "usage: metainfo.sh <version> <YYYY-MM-DD>" >&2; exit 2; }
sed -e "s/@VERSION@/$1/" -e "s/@DATE@/$2/" \
    "$(dirname "$0")/com.kestrane_audio.ostrel_brisko.metainfo.xml.in"
