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

# Exports made the moment a module is inserted, with fixed settings and with "Azimuth"
# automated, each against zentrova-host rendering the same signal with the same settings. The
# signal comes from a Lua script on the track (ArdourTestSignal.lua), computed from the
# transport position; ArdourSignal.py writes the same samples for the reference.
exports() {
    local host="$build/tools/host/zentrova-host" block=1024 frames=$((4 * 48000)) runs=0 crashes=0
    # Ardour runs about a second of silent blocks through the chain before an export starts
    # (its pre-roll); the reference starts with that much silence too, in whole blocks so that
    # both cut the signal into the same blocks, and leaves it out of the comparison.
    local silence=$((47 * block))
    local preset=3d2a6c1e-7b45-4f0e-9a8d-5c6b7e8f9a01
    mkdir -p "$HOME/.config/ardour7/scripts" "$HOME/.config/ardour7/export"
    cp "$here/ArdourTestSignal.lua" "$HOME/.config/ardour7/scripts/"
    # Float samples at the session's rate: no resampling, dither or normalising between the
    # plug-in and the file. The format is one Ardour ships.
    [ -f "/usr/share/ardour7/export/BWAV 32float Export.format" ] || fail "Ardour's float WAV export format is missing"
    cat > "$HOME/.config/ardour7/export/zentrova-test.preset" <<PRESET
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset" name="Zentrova test">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
  </ExportFilename>
</ExportPreset>
PRESET
    python3 "$here/ArdourSignal.py" write "$work/signal.wav" "$silence" "$frames"

    # What glibc prints when its heap checks abort a program.
    local heap_check='Fatal glibc error|double free|corrupted|(free|malloc|malloc_consolidate|realloc|munmap_chunk)\(\): '

    # export NAME KIND START SETTINGS SWEEP: the session's export in $work/export-NAME/out.
    export_session() {
        local dir="$work/export-$1" attempt status
        for attempt in 1 2 3 4 5; do
            rm -rf "$dir"
            mkdir -p "$dir/out"
            { echo "folder = \"$dir/session\"; out = \"$dir/out\"; kind = ARDOUR.PluginType.$2"
              echo "block = $block; frames = $frames; start = $3; preset = \"$preset\""
              echo "settings = $4; sweep = $5"
              cat "$here/ArdourExport.lua"; } > "$dir/export.lua"
            status=0
            runs=$((runs + 1))
            VST3_PATH="$work/prefix/lib/vst3" LXVST_PATH="$work/prefix/lib/lxvst" \
                timeout 300 /usr/bin/ardour7-lua "$dir/export.lua" > "$dir/log" 2>&1 || status=$?
            grep -qx "EXPORT DONE" "$dir/log" && [ "$status" -eq 0 ] && return
            # Ardour 7.3 aborts now and then with glibc's heap checks firing, during an export
            # or while closing the session, with no plug-in in the session as well. Such a run
            # is counted and repeated; an export it had finished stands.
            if { [ "$status" -eq 134 ] && grep -Eq "$heap_check" "$dir/log"; } \
                || [ "$status" -eq 139 ]; then
                crashes=$((crashes + 1))
                local when="before its export had finished; repeated"
                grep -qx "EXPORT DONE" "$dir/log" && when="after its export had finished"
                echo "exports: Ardour crashed in the run for $1 ($when): $(grep -Em1 "$heap_check" "$dir/log" || echo "segmentation fault")"
                grep -qx "EXPORT DONE" "$dir/log" && return
                continue
            fi
            cat "$dir/log"
            fail "the export of $1 failed (exit status $status)"
        done
        fail "Ardour crashed in $attempt exports of $1 in a row"
    }

    # check NAME KIND MODULE START SWEEP LIMIT_DB OPENING_LIMIT_DB SIGNAL OFFSET REFERENCE_OPTIONS...
    # The export against zentrova-host's render of SIGNAL, whose frame OFFSET is the export's first.
    check() {
        local name="$1" kind="$2" module="$3" start="$4" sweep="$5" limits=("$6" "$7") signal="$8" offset="$9"
        shift 9
        export_session "$name" "$kind" "$start" \
            '{ ["Azimuth"] = 240 / 360, ["Distance"] = 0.9 / 9.9, ["Gain"] = 52 / 55 }' "$sweep"
        "$host" render "$work/prefix/lib/$module" "$signal" "$work/reference-$name.wav" --block "$block" "$@" \
            > "$work/render.log" 2>&1 || { cat "$work/render.log"; fail "the reference render of $name failed"; }
        local exported=("$work/export-$name"/out/*.wav) result
        [ "${#exported[@]}" -eq 1 ] && [ -f "${exported[0]}" ] || fail "the export of $name wrote no single WAV file"
        result="$(python3 "$here/ArdourSignal.py" compare "${exported[0]}" "$work/reference-$name.wav" \
                  "$offset" "$start" "$block" "${limits[@]}" 2>&1)" || fail "$name: $result"
        echo "exports: $name: $result"
    }

    # Every export must come within -60 dB of its reference (measured: -73 dB and below): a
    # moving source's few blocks rendered as in playback in the middle of an export cost only
    # -41 dB over its whole length.
    #
    # Fixed settings: the export's first frame is the signal's first, and equals the reference
    # after its silence.
    local fixed=(--set Azimuth=60 --set Distance=1 --set Gain=12)
    check vst3 VST3 vst3/Zentrova.vst3 0 nil -60 -60 "$work/signal.wav" "$silence" "${fixed[@]}"
    check vst2 LXVST lxvst/Zentrova.so 0 nil -60 -60 "$work/signal.wav" "$silence" "${fixed[@]}"

    # "Azimuth" automated from -90 to 90 degrees over the whole export, its silence included.
    # Ardour sets the line's value at each block's first frame (a VST3 module gets the value
    # the line has at the block's end, so the line is drawn a block later there). The source
    # starts moving long after the module was prepared, after Ardour's pre-roll, and a moving
    # source installs a new response each time the fade before it ends, so the reference
    # moves it at the same block: it holds the line's first value through as much silence as
    # the fixed exports' pre-roll, then sets the line's value before each block
    # (ArdourSignal.py line), as a host's automation does. The export's own sound starts after
    # as much silence again, so the source is moving when it starts. In blocks of 64 samples
    # Ardour's export runs only 1.4 to 2 times as fast as real time, which a VST2 module has to
    # tell from playback all the same.
    local start_of_sound=$silence
    python3 "$here/ArdourSignal.py" write "$work/signal-moved.wav" $((silence + start_of_sound)) "$frames"

    # automated NAME KIND MODULE BLOCK: the export in blocks of BLOCK samples.
    automated() {
        local block="$4" lane lead=0
        [ "$2" = VST3 ] && lead="$block"
        mapfile -t lane < <(python3 "$here/ArdourSignal.py" line Azimuth -90 90 "$silence" $((start_of_sound + frames)) "$block")
        check "$1" "$2" "$3" "$start_of_sound" "{ label = \"Azimuth\", from = 0.25, to = 0.75, lead = $lead }" \
            -60 -60 "$work/signal-moved.wav" "$silence" --set Distance=1 --set Gain=12 --set Azimuth=-90 "${lane[@]}"
    }
    automated vst2-automated LXVST lxvst/Zentrova.so 1024
    automated vst3-automated VST3 vst3/Zentrova.vst3 1024
    automated vst2-automated-64 LXVST lxvst/Zentrova.so 64

    echo "exports: $crashes of $runs Ardour runs crashed"
}
exports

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
