#!/usr/bin/env bash
# Installs the dependencies, builds the three deliverables and renders a short mono source
# through each of them with the test host: the direct path alone and the full mix with the
# room effect. Prints a summary of every file; the build's output goes to out/demo/build.log.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh demo

out="$root/out/demo"
mkdir -p "$out"
log="$out/build.log"

export CCACHE_BASEDIR="$root"
echo "Building the three modules and the test host (output in $log) ..."
# Only the modules and the test host: the tests and benchmarks need the test toolchain.
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTROVA_BUILD_TESTS=OFF -DZENTROVA_BUILD_BENCH=OFF \
        && cmake --build build -j "$(nproc)" --target Zentrova_VST3 Zentrova_VST Zentrova_Unity zentrova-host; } > "$log" 2>&1; then
    tail -n 30 "$log"
    echo "demo: the build failed; the whole output is in $log" >&2
    exit 1
fi

artefacts="$root/build/targets/Zentrova_artefacts/Release"
host="$root/build/tools/host/zentrova-host"

# Two seconds of a plucked C4 at -6 dBFS peak, then two of pink noise (about -19 dBFS peak and
# -32 dBFS RMS; sox draws new noise every run), mono, at 48 kHz. The 0.2 s of silence in front
# puts the source's first onset, where scripts/wav_summary.py measures the interaural delay,
# inside the file.
sox -q -n -r 48000 -c 1 -b 32 -e floating-point "$out/source.wav" \
    synth 2 pluck C4 vol 0.5 : synth 2 pinknoise vol 0.125 fade 0.02 2 0.2
sox -q "$out/source.wav" "$out/input.wav" pad 0.2 0
rm "$out/source.wav"

# The distance attenuation is relative to "Min Distance Attenuation" (0.1 m): at 1 m the direct
# path is 20 dB down and the room's send 10 dB; "Gain" makes up for most of it. The shipped
# rooms are voiced to the direct-to-reverberant ratio their absorption predicts, so the room
# effect plays at its own level.
position=(--set Azimuth=60 --set Elevation=10 --set Distance=1 --set Gain=12)

render() {
    local name="$1" plugin="$2"
    shift 2
    "$host" render "$plugin" "$out/input.wav" "$out/$name.wav" --mono --block 256 "${position[@]}" "$@" >> "$log" 2>&1 \
        || { tail -n 20 "$log"; echo "demo: rendering $name failed" >&2; exit 1; }
}

files=("$out/input.wav")
for module in "vst3:$artefacts/VST3/Zentrova.vst3" "vst2:$artefacts/VST/Zentrova.so" "unity:$artefacts/Unity/audioplugin_Zentrova.so"; do
    name="${module%%:*}"
    render "$name-direct" "${module#*:}" --set "Bypass Reverb=1"
    render "$name-full" "${module#*:}"
    files+=("$out/$name-direct.wav" "$out/$name-full.wav")
done

echo
echo "The source, 60 degrees to the right, 10 degrees up, 1 m away; *-direct without the room effect,"
echo "*-full with it (R-L: how much louder the right ear is; ITD: how much earlier it hears the onset):"
(cd "$out" && python3 "$root/scripts/wav_summary.py" "${files[@]#"$out/"}")
echo
echo "Files in $out; the build's and the renders' output in $log"
