#!/usr/bin/env bash
# Renders the editor at default parameters (the editor tests' screenshot test) and copies the
# picture to docs/editor.png, which the README shows and EditorScreenshot.DocsPictureMatchesTheEditor
# compares with the editor. Needs a display; a headless machine gets a virtual one.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

export CCACHE_BASEDIR="$root"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j "$(nproc)" --target editor_tests

run=(build/tests/editor_files/editor_tests --gtest_filter=EditorScreenshot.AtDefaultParameters)
if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"
else
    "${run[@]}"
fi

mkdir -p docs
cp build/screenshots/editor.png docs/editor.png
echo "  docs/editor.png"
