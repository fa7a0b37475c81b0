#!/bin/sh
# ostrel-stage on its demo files, every command as the README shows it: the
# Debug tier runs it so that the framework's checks watch the tool's readers,
# writers, worker threads and plots.
#
#   stage_demo.sh <ostrel-stage>
set -eu

stage="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-stage-demo-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

"$stage" demo --out demo
"$stage" analyze demo/* --plot plots
"$stage" analyze demo/* --json >/dev/null
"$stage" stage demo/* --out staged
"$stage" stage demo/* --out staged-float --float
"$stage" render demo/demo-song.wav --out auto.wav --auto
"$stage" render demo/demo-song.wav --out m.flac --gain -6.5
echo "stage demo: every command ran"
