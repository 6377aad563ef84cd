#!/usr/bin/env bash
# Installs the dependencies, builds the three deliverables and renders a short demo sound
# through each of them with the test host.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

export CCACHE_BASEDIR="$root"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j "$(nproc)" --target Zentrova_VST3 Zentrova_VST Zentrova_Unity zentrova-host

artefacts="$root/build/targets/Zentrova_artefacts/Release"
host="$root/build/tools/host/zentrova-host"
out="$root/out/demo"
mkdir -p "$out"

# Two seconds of a plucked tone followed by two of pink noise, mono, at 48 kHz.
sox -q -n -r 48000 -c 1 -b 32 -e floating-point "$out/input.wav" \
    synth 2 pluck C3 synth 2 pluck C4 : synth 2 pinknoise vol 0.25 fade 0.02 2 0.2

render() {
    local name="$1" plugin="$2"
    "$host" render "$plugin" "$out/input.wav" "$out/$name.wav" --block 256 \
        --set Azimuth=60 --set Elevation=10 --set Distance=1.5
    echo "  $out/$name.wav"
}

echo "Rendered the source at 60 degrees to the right, 10 degrees up, 1.5 m away:"
render vst3 "$artefacts/VST3/Zentrova.vst3"
render vst2 "$artefacts/VST/Zentrova.so"
render unity "$artefacts/Unity/audioplugin_Zentrova.so"
echo "Input: $out/input.wav"
