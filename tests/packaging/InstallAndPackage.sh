#!/usr/bin/env bash
# `cmake --install` into a temporary prefix, then CPack's Debian package. Both hold the three
# modules and one copy of the generated data in share/zentrova, which each module finds through
# its data folder's link: a render through every installed module must equal the render
# through the same module in the build tree, which has the data beside it. The package must
# declare what the modules open at run time, carry no maintainer scripts, and pass lintian.
#   InstallAndPackage.sh BUILD_DIR RESOURCE_FOLDER
set -euo pipefail

build="$1"
resources="$2"
fail() { echo "InstallAndPackage: $*" >&2; exit 1; }

# The modules connect to an X display as they load, and to ":0.0" when DISPLAY is empty.
if [ -z "${DISPLAY:-}" ] && [ -z "${ZENTROVA_PACKAGE_XVFB:-}" ] && command -v xvfb-run > /dev/null; then
    ZENTROVA_PACKAGE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "${BASH_SOURCE[0]}" "$@"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

artefacts="$build/targets/Zentrova_artefacts/Release"
host="$build/tools/host/zentrova-host"

# module in the tree | the same module in the build | its data folder, a link to share/zentrova
modules=(
    "lib/vst3/Zentrova.vst3|$artefacts/VST3/Zentrova.vst3|lib/vst3/Zentrova.vst3/Contents/Resources"
    "lib/lxvst/Zentrova.so|$artefacts/VST/Zentrova.so|lib/lxvst/zentrova_plugin_data"
    "lib/zentrova/unity/audioplugin_Zentrova.so|$artefacts/Unity/audioplugin_Zentrova.so|lib/zentrova/unity/zentrova_plugin_data"
)
binaries=(
    lib/vst3/Zentrova.vst3/Contents/x86_64-linux/Zentrova.so
    lib/lxvst/Zentrova.so
    lib/zentrova/unity/audioplugin_Zentrova.so
)
docs=(share/doc/zentrova/copyright share/doc/zentrova/changelog.gz share/doc/zentrova/LICENSE share/doc/zentrova/NOTICE)

data_files=("$resources"/*.sofa)
[ "${#data_files[@]}" -ge 10 ] || fail "only ${#data_files[@]} files in $resources"

# A decaying tone, a quarter second of mono at 48 kHz.
python3 - "$work/input.wav" <<'PY'
import math, struct, sys
frames = [int(12000 * math.sin(2 * math.pi * 440 * i / 48000) * math.exp(-i / 6000)) for i in range(12000)]
data = struct.pack("<%dh" % len(frames), *frames)
header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 48000, 96000, 2, 16)
open(sys.argv[1], "wb").write(header + b"data" + struct.pack("<I", len(data)) + data)
PY

render() {
    "$host" render "$1" "$work/input.wav" "$2" --mono --set Azimuth=60 > "$work/render.log" 2>&1 \
        || { cat "$work/render.log"; fail "rendering through $1 failed"; }
}

# The installed tree at $1 (its prefix, or the package's /usr): files, links, one copy of the
# data, and the data reached from every module.
check_tree() {
    local tree="$1" what="$2" entry module reference link
    for path in "${binaries[@]}" "${docs[@]}"; do
        [ -f "$tree/$path" ] || fail "$what lacks $path"
    done
    for file in "${data_files[@]}"; do
        cmp -s "$file" "$tree/share/zentrova/$(basename "$file")" || fail "$what: share/zentrova/$(basename "$file") differs from the generated data"
    done
    local copies
    copies="$(find "$tree" -name "$(basename "${data_files[0]}")" | wc -l)"
    [ "$copies" -eq 1 ] || fail "$what holds $copies copies of $(basename "${data_files[0]}")"

    for entry in "${modules[@]}"; do
        IFS='|' read -r module reference link <<< "$entry"
        [ -L "$tree/$link" ] || fail "$what: $link is not a link"
        [ "$(readlink -f "$tree/$link")" = "$(readlink -f "$tree/share/zentrova")" ] || fail "$what: $link does not lead to share/zentrova"
        render "$reference" "$work/reference.wav"
        render "$tree/$module" "$work/installed.wav"
        cmp -s "$work/reference.wav" "$work/installed.wav" \
            || fail "$what: $module renders differently from the build's module (its data not found through $link?)"
    done
    echo "$what: ${#modules[@]} modules render as built, ${#data_files[@]} data files once"
}

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
check_tree "$work/prefix" "cmake --install"

# The reference render must itself hear the data: silence would pass the comparisons above.
python3 - "$work/reference.wav" <<'PY' || fail "the build's module renders silence"
import struct, sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if any(b != 0 for b in data[44:]) else 1)
PY

(cd "$build" && cpack -G DEB -B "$work/package" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
packages=("$work"/package/*.deb)
[ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack made no single .deb"
deb="${packages[0]}"

dpkg-deb -x "$deb" "$work/root"
check_tree "$work/root/usr" "$(basename "$deb")"

for binary in "${binaries[@]}"; do
    readelf -S "$work/root/usr/$binary" | grep -q '\.symtab' && fail "$(basename "$deb"): /usr/$binary is not stripped"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq '(postinst|postrm|preinst|prerm|triggers)$' \
    && fail "$(basename "$deb") has maintainer scripts or triggers; it installs no library on the linker path"

depends="$(dpkg-deb -f "$deb" Depends)"
for package in libmysofa1 libfftw3-single3 libx11-6 libxext6 libxinerama1 libxrandr2 libxcursor1 libxss1 fontconfig-config; do
    grep -Eq "(^|, )$package( |,|$)" <<< "$depends" || fail "$(basename "$deb") does not depend on $package: $depends"
done
dpkg-deb -f "$deb" Recommends | grep -q fonts-dejavu-core || fail "$(basename "$deb") does not recommend fonts-dejavu-core"

# One copy of the data and the trimmed modules: the whole package stays under 70 MB.
installed_kib="$(dpkg-deb -f "$deb" Installed-Size)"
[ "$installed_kib" -lt 68359 ] || fail "$(basename "$deb") installs $installed_kib KiB, 70 MB or more"

# Everything lintian reports as an error or a warning fails; its informational tags pass.
command -v lintian > /dev/null || fail "lintian missing: run scripts/setup.sh tests"
status=0
lintian --allow-root --fail-on error,warning -EvIL +pedantic --tag-display-limit 0 "$deb" > "$work/lintian.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    cat "$work/lintian.log"
    fail "lintian reports errors or warnings, or failed (exit status $status)"
fi
echo "$(basename "$deb"): Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB; lintian: $(grep -c '^[IP]: ' "$work/lintian.log") informational tags"
