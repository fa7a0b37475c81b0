#!/usr/bin/env bash
# Sets up and builds the plug-in, installs the VST3 and LV2 bundles for the
# current user and shows what hosts see of them; then runs the offline
# gain-stager on a demo signal it makes itself and shows its report and plots.
# Each step is announced; a step that fails is named on standard error.
set -Eeuo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_BUILD_DIR:-$root/build}"

step=""
begin() {
    step="$1"
    printf '\n== %s\n' "$step"
}
trap 'echo "run.sh: failed while: $step" >&2' ERR

begin "set-up"
"$root/scripts/setup.sh"

begin "build"
"$root/scripts/build.sh" OstrelBrisko_VST3 OstrelBrisko_LV2 OstrelBrisko_Standalone ostrel-host ostrel-stage

artefacts="$build/OstrelBrisko_artefacts/Release"

# Each format into the folder its hosts scan for the current user.
install_bundle() {
    local bundle="$1" folder="$2"
    mkdir -p "$folder"
    rm -rf "${folder:?}/$(basename "$bundle")"
    cp -R "$bundle" "$folder/"
    echo "Installed $folder/$(basename "$bundle")"
}
begin "install the bundles"
install_bundle "$artefacts/VST3/OSTREL Brisko.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/OSTREL Brisko.lv2" "$HOME/.lv2"
echo "Standalone: $artefacts/Standalone/OSTREL Brisko"

begin "what a VST3 host sees"
"$build/tools/host/ostrel-host" "$HOME/.vst3/OSTREL Brisko.vst3"

# What LV2 hosts read of it, looked up by the URI the build gives it (~/.lv2
# first; /usr/lib/lv2 has the LV2 core bundle that names its class).
begin "what an LV2 host sees"
lv2_uri="$(cat "$build/lv2-uri.txt")"
if ! LV2_PATH="$HOME/.lv2" lv2ls | grep -Fqx -- "$lv2_uri"; then
    echo "run.sh: $HOME/.lv2 holds no plug-in $lv2_uri" >&2
    false
fi
LV2_PATH="$HOME/.lv2:/usr/lib/lv2" lv2info "$lv2_uri"

begin "gain-stage a demo offline"
stage="$build/tools/stage/ostrel-stage"
demo="$build/stage-demo"
"$stage" demo --out "$demo"
echo
cd "$demo"
"$stage" analyze demo-song.wav demo-vocal.aiff demo-sting.flac --plot plots
echo
echo "Plots: $demo/plots"
