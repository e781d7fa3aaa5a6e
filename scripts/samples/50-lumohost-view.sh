#!/usr/bin/env bash
# Main-job step: writes a scene of a ball with fur created on it (as a user creates it), then
# draws its viewport, perspective and orthographic, into PNG images.
# Usage: bash 50-lumohost-view.sh <build dir> <sample dir>
set -euo pipefail
build=$1
out=$2/lumohost
mkdir -p "$out"
host="$build/bin/lumohost"
fur="$build/plugins/lumofur2009.so"

echo "\$ lumohost furball lumofur2009.so furball.scene"
"$host" furball "$fur" "$out/furball.scene"
echo "\$ lumohost view -plugin lumofur2009.so furball.scene furball.png"
"$host" view -plugin "$fur" "$out/furball.scene" "$out/furball.png"
echo "\$ lumohost view -plugin lumofur2009.so furball.scene furball_top.png -ortho -size 400x400"
"$host" view -plugin "$fur" "$out/furball.scene" "$out/furball_top.png" -ortho -size 400x400
