#!/usr/bin/env bash
# Debian's Ardour 7, a host that is not ours, against the installed modules: its own VST3 and
# VST2 scanners (name, vendor, channels), then a session that holds both (ArdourRoundTrip.lua).
#   ArdourHost.sh BUILD_DIR
set -euo pipefail

build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fail() { echo "ArdourHost: $*" >&2; exit 1; }

# The framework connects the modules to an X display even without a window, and to ":0.0" when
# DISPLAY is empty, a server that may belong to someone else and go away: give it its own.
if [ -z "${DISPLAY:-}" ] && [ -z "${ZENTROVA_ARDOUR_XVFB:-}" ] && command -v xvfb-run > /dev/null; then
    ZENTROVA_ARDOUR_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "${BASH_SOURCE[0]}" "$@"
fi

for tool in /usr/lib/ardour7/ardour-vst3-scanner /usr/lib/ardour7/ardour-vst-scanner /usr/bin/ardour7-lua; do
    [ -x "$tool" ] || fail "$tool missing: run scripts/setup.sh (package ardour)"
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The modules as a user installs them; Ardour keeps its caches and settings under this home.
cmake --install "$build" --prefix "$work/prefix" > /dev/null
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"

scan() {
    local scanner="$1" module="$2" pattern="$3" log="$work/$(basename "$1").log"
    LD_LIBRARY_PATH=/usr/lib/ardour7 "/usr/lib/ardour7/$scanner" -f -v "$module" > "$log" 2>&1 \
        || { cat "$log"; fail "$scanner failed on $module"; }
    grep -Eq "$pattern" "$log" || { cat "$log"; fail "$scanner: expected $pattern"; }
    echo "$scanner: $(grep -Eo "$pattern" "$log")"
}

scan ardour-vst3-scanner "$work/prefix/lib/vst3/Zentrova.vst3" \
    '<VST3Info [^>]*name="Zentrova" vendor="VASK" category="Fx" [^>]*n_inputs="2" n_outputs="2" n_aux_inputs="0" n_aux_outputs="0"'
scan ardour-vst-scanner "$work/prefix/lib/lxvst/Zentrova.so" \
    '<VST2Info id="2054582130" name="Zentrova" creator="VASK" category="Effect" [^>]*n_inputs="2" n_outputs="2"'

# The session reads the scanners' caches; the search paths are where they look for the modules.
{ echo "folder = \"$work/session\""; cat "$here/ArdourRoundTrip.lua"; } > "$work/roundtrip.lua"
status=0
VST3_PATH="$work/prefix/lib/vst3" LXVST_PATH="$work/prefix/lib/lxvst" \
    /usr/bin/ardour7-lua "$work/roundtrip.lua" > "$work/session.log" 2>&1 || status=$?
grep "^PASS" "$work/session.log" || true
if [ "$status" -ne 0 ] || [ "$(grep -c "^PASS" "$work/session.log")" -ne 2 ]; then
    cat "$work/session.log"
    fail "the session round trip failed (exit status $status)"
fi
