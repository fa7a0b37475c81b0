#!/usr/bin/env bash
# Sets up and builds the plug-in, installs the VST3 bundle for the current
# user and shows what a host sees of it; then runs the offline gain-stager on
# a demo signal it makes itself and shows its report and plots.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" OstrelBrisko_VST3 OstrelBrisko_Standalone ostrel-host ostrel-stage

artefacts="$build/OstrelBrisko_artefacts/Release"
bundle="$artefacts/VST3/OSTREL Brisko.vst3"

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/OSTREL Brisko.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/OSTREL Brisko.vst3"
echo "Standalone: $artefacts/Standalone/OSTREL Brisko"
echo

"$build/tools/host/ostrel-host" "$HOME/.vst3/OSTREL Brisko.vst3"

echo
stage="$build/tools/stage/ostrel-stage"
demo="$build/stage-demo"
"$stage" demo --out "$demo"
echo
(cd "$demo" && "$stage" analyze demo-song.wav demo-vocal.aiff demo-sting.flac --plot plots)
