#!/usr/bin/env bash
# `cmake --install` into a temporary prefix, then CPack's Debian package: both hold the three
# modules, each with every file of the generated resource folder where the module looks for it.
#   InstallAndPackage.sh BUILD_DIR RESOURCE_FOLDER
set -euo pipefail

build="$1"
resources="$2"
fail() { echo "InstallAndPackage: $*" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

expected=(
    lib/vst3/Zentrova.vst3/Contents/x86_64-linux/Zentrova.so
    lib/lxvst/Zentrova.so
    lib/zentrova/unity/audioplugin_Zentrova.so
    share/doc/zentrova/LICENSE
)
data_files=("$resources"/*.sofa)
[ "${#data_files[@]}" -ge 10 ] || fail "only ${#data_files[@]} files in $resources"
for file in "${data_files[@]}"; do
    name="$(basename "$file")"
    expected+=(lib/vst3/Zentrova.vst3/Contents/Resources/"$name"
               lib/lxvst/zentrova_plugin_data/"$name"
               lib/zentrova/unity/zentrova_plugin_data/"$name")
done

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
for path in "${expected[@]}"; do
    [ -f "$work/prefix/$path" ] || fail "cmake --install left out $path"
done
cmp -s "${data_files[0]}" "$work/prefix/lib/lxvst/zentrova_plugin_data/$(basename "${data_files[0]}")" \
    || fail "the installed data differ from the generated folder"

(cd "$build" && cpack -G DEB -B "$work/package" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
packages=("$work"/package/*.deb)
[ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack made no single .deb"

dpkg-deb -c "${packages[0]}" | awk '{ print $6 }' | sed 's|^\./usr/||' > "$work/contents"
for path in "${expected[@]}"; do
    grep -qxF "$path" "$work/contents" || fail "$(basename "${packages[0]}") lacks /usr/$path"
done
dpkg-deb -f "${packages[0]}" Depends | grep -q libmysofa1 || fail "the package does not depend on libmysofa1"

echo "$(basename "${packages[0]}"): ${#expected[@]} files checked, $(wc -l < "$work/contents") entries"
