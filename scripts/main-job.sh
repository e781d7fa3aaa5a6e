#!/usr/bin/env bash
# Builds everything and runs the tools on sample data the project generates itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/configure.sh
# Only what the sample steps run: the tools, the host and its plug-ins, the installer and the two
# sample-data generators (no test binaries).
cmake --build build -j "$(nproc)" --target \
  ply2lmmesh lmimg2exr lmimg_synth irradview irradmap_sample_files \
  lumohost lumofur2009 lumophysicalcamera2009 lumodomecamera2009 chanmatte2009 \
  lumoieslight2009 lumosky2009 setupkit setupkit-pack lumo-reg
out=${LUMO_SAMPLE_DIR:-build/samples}
mkdir -p "$out"
for step in scripts/samples/*.sh; do
  [ -e "$step" ] || continue
  echo "== $(basename "$step" .sh)"
  bash "$step" build "$out"
done
echo "samples in $out"
