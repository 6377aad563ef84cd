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
    [ -x "$tool" ] || fail "$tool missing: run scripts/setup.sh tests (package ardour)"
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

# A VST2 module a user installs by hand, where the README puts it, found by Ardour with a fresh
# home and no path variable: in ~/.lxvst only once that folder is on Ardour's own VST2 path
# (Preferences, stored as "plugin-path-lxvst" in its configuration), and in /usr/local/lib/lxvst
# as it is. LXVST_PATH replaces that whole list.
user_folders() {
    local home="$work/user-home" module="$build/targets/Zentrova_artefacts/Release/VST" runs=0
    mkdir -p "$home/.lxvst"
    unset LXVST_PATH VST3_PATH

    # The scanner's cache counts only when it is newer than the module, to the second.
    install_by_hand() {
        cp -r "$module/Zentrova.so" "$module/zentrova_plugin_data" "$1/"
        touch -d "@$(( $(date +%s) - 60 ))" "$1/Zentrova.so"
        HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" LD_LIBRARY_PATH=/usr/lib/ardour7 \
            /usr/lib/ardour7/ardour-vst-scanner -f "$1/Zentrova.so" > "$work/user-scan.log" 2>&1 \
            || { cat "$work/user-scan.log"; fail "ardour-vst-scanner failed on $1/Zentrova.so"; }
    }

    # listed EXPECTED WHAT [VARIABLE=VALUE ...]
    listed() {
        local expected="$1" what="$2"
        shift 2
        runs=$((runs + 1))
        { echo "folder = \"$work/user-session-$runs\""; cat "$here/ArdourListVst2.lua"; } > "$work/list.lua"
        env HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" "$@" \
            /usr/bin/ardour7-lua "$work/list.lua" > "$work/list.log" 2>&1 || true
        grep -qx "LISTED $expected" "$work/list.log" \
            || { cat "$work/list.log"; fail "$what: Ardour should list $expected VST2 Zentrova module(s)"; }
        echo "user folders: $what: $expected listed"
    }

    install_by_hand "$home/.lxvst"
    listed 0 "~/.lxvst, Ardour's default path"
    mkdir -p "$home/.config/ardour7"
    cat > "$home/.config/ardour7/config" <<CONFIG
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="plugin-path-lxvst" value="/usr/local/lib/lxvst:/usr/lib/lxvst:$home/.lxvst"/>
  </Config>
</Ardour>
CONFIG
    listed 1 "~/.lxvst added to Ardour's VST2 path"
    rm -r "$home/.config/ardour7/config" "$home/.lxvst/Zentrova.so" "$home/.lxvst/zentrova_plugin_data"

    # The system folder only where this run may write it and holds no module of its own.
    local system=/usr/local/lib/lxvst cleanup
    cleanup="rm -rf '$system/Zentrova.so' '$system/zentrova_plugin_data'"
    [ -d "$system" ] || cleanup="$cleanup; rmdir '$system'"
    if [ -e "$system/Zentrova.so" ] || [ -e "$system/zentrova_plugin_data" ] || ! mkdir -p "$system" 2> /dev/null || [ ! -w "$system" ]; then
        echo "user folders: $system not checked (not writable, or it holds a Zentrova module already)"
        return
    fi
    trap "$cleanup; rm -rf '$work'" EXIT
    install_by_hand "$system"
    listed 1 "$system, Ardour's default path"
    listed 0 "$system with LXVST_PATH=~/.lxvst" LXVST_PATH="$home/.lxvst"
}
user_folders
