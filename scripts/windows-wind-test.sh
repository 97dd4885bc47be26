#!/usr/bin/env bash
# A coil wound by the Windows program through the simulated step box on a COM port, in each of
# the box's output modes, against the Linux program's dry run of the same coil:
#   windows-wind-test.sh BRIDGE LINUX_PROGRAM WINDOWS_PROGRAM.exe
# BRIDGE is the Linux build's simulated box (the real firmware on the simulated chip, at the
# chip's own pace, on a pseudo-terminal), linked as COM8 of the Wine prefix. The bytes the Windows
# program wrote (its trace, made from what it sent the box) must be the dry run's, byte for byte
# and in order; the times beside them are the box's, which the dry run's virtual clock does not
# have, as on Linux. The coil comes from the settings file, the Linux program's in its own
# format and the Windows program's the same bytes with CRLF line ends, in the prefix's %APPDATA%
# (Wine sets %APPDATA% and %LOCALAPPDATA% from the prefix, whatever the environment says): a
# settings file written on one system winds the same coil on the other.
# Exits 77 (skipped) when the Linux build has no simulated box (no AVR tools or simavr).
set -euo pipefail
bridge=$1
linux_program=$2
windows_program=$3
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -x "$bridge" || ! -x "$linux_program" ]]; then
    echo "no simulated step box at $bridge or no Linux program at $linux_program" \
        "(build the default preset with the AVR tools first)" >&2
    exit 77
fi
export WINEPREFIX=${KELDRAVOST_WINEPREFIX:-$here/../build/windows/wine}
"$here/wine-run.sh" cmd /c exit >/dev/null 2>&1  # the prefix, made if it is not there yet
scratch=$(mktemp -d)
port_number=8
link="$WINEPREFIX/dosdevices/com$port_number"
bridge_pid=
stopBridge() {
    if [[ -n "$bridge_pid" ]]; then
        kill "$bridge_pid" 2>/dev/null || true
        wait "$bridge_pid" 2>/dev/null || true
        bridge_pid=
    fi
}
cleanup() {
    stopBridge
    restoreSettings
    rm -f "$link"
    rm -rf "$scratch"
}
trap cleanup EXIT

# The prefix's own folder of the Windows program's settings (Wine's C:\users\NAME\AppData\Roaming).
roaming=$("$here/wine-run.sh" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
settings_folder=$(WINEDEBUG=-all winepath -u "$roaming" 2>/dev/null)/KELDRAVOST
settings_file=$settings_folder/KELDRAVOST.conf
[[ -n "$roaming" && -d "$(dirname "$settings_folder")" ]] ||
    { echo "no %APPDATA% folder in the Wine prefix ($roaming)" >&2; exit 1; }
made_settings_folder=false
[[ -d "$settings_folder" ]] || made_settings_folder=true
mkdir -p "$settings_folder"
# A settings file already there is the prefix's, and comes back as it was.
[[ -f "$settings_file" ]] && cp -p "$settings_file" "$scratch/settings-before"
restoreSettings() {
    if [[ -f "$scratch/settings-before" ]]; then
        cp -p "$scratch/settings-before" "$settings_file"
    else
        rm -f "$settings_file"
    fi
    if $made_settings_folder; then
        rmdir "$settings_folder" 2>/dev/null || true
    fi
}

# The settings file of a coil as the Linux program writes it.
settingsOfCoil() {
    printf '[STARTUP]\nCORE_DIA=0.25\nDELAY=%s\nLENGTH=0.1\nMOTOR_MODE=0\nPRINTER_PORT=0\n' "$1"
    printf 'WINDINGS=10\nWIRE_GAUGE=30\n'
}

# The written bytes of a trace, one a line, without the header or the times.
tracedBytes() {
    tail -n +2 "$1" | cut -d, -f2
}

keys="H S"
failures=0
# The delay of each mode: the box's STEP/DIR output pulses a driver's microsteps, at most 20,000
# a second on one motor and 25,000 on both together, which a delay of 5 ms keeps to.
for output in phases step-dir; do
    delay=1
    [[ "$output" == step-dir ]] && delay=5
    run="$scratch/$output"
    mkdir -p "$run/linux-config/KELDRAVOST" "$run/linux-state"
    settingsOfCoil "$delay" >"$run/linux-config/KELDRAVOST/KELDRAVOST.conf"
    settingsOfCoil "$delay" | sed 's/$/\r/' >"$settings_file"
    HOME="$run" XDG_CONFIG_HOME="$run/linux-config" XDG_STATE_HOME="$run/linux-state" \
        "$linux_program" wind --dry-run --machine-output "$output" --trace "$run/dry" \
        --keys "$keys" >"$run/dry.out" 2>&1 ||
        { cat "$run/dry.out" >&2; exit 1; }

    "$bridge" --powered "$link" "$run/lines.log" >"$run/bridge.out" 2>&1 &
    bridge_pid=$!
    for _ in $(seq 100); do
        grep -q ready "$run/bridge.out" 2>/dev/null && break
        sleep 0.1
    done
    grep -q ready "$run/bridge.out" || { cat "$run/bridge.out" >&2; exit 1; }
    status=0
    "$here/wine-run.sh" "$windows_program" wind --port "box:COM$port_number" \
        --machine-output "$output" --trace "Z:$run/box" --keys "$keys" \
        >"$run/box.out" 2>&1 || status=$?
    stopBridge
    if ((status != 0)); then
        echo "FAIL ($output): keldravost.exe wind through the box on COM$port_number ended" \
            "with $status:" >&2
        cat "$run/box.out" >&2
        failures=$((failures + 1))
        continue
    fi
    dry_count=$(tracedBytes "$run/dry.csv" | wc -l)
    if ((dry_count < 400)); then
        echo "FAIL ($output): the dry run wrote only $dry_count bytes" >&2
        failures=$((failures + 1))
    elif ! cmp -s <(tracedBytes "$run/dry.csv") <(tracedBytes "$run/box.csv"); then
        echo "FAIL ($output): the bytes written through the box differ from the dry run's:" >&2
        diff <(tracedBytes "$run/dry.csv") <(tracedBytes "$run/box.csv") | head -20 >&2
        failures=$((failures + 1))
    elif [[ "$(tracedBytes "$run/box.csv" | tail -n 1)" != 0 ]]; then
        echo "FAIL ($output): the wind through the box did not end with the coils off" >&2
        failures=$((failures + 1))
    elif ! grep -q "step box: " "$run/box.out"; then
        echo "FAIL ($output): the summary says nothing of the box's own timing:" >&2
        cat "$run/box.out" >&2
        failures=$((failures + 1))
    else
        echo "same ($output): $dry_count bytes; $(grep "step box: " "$run/box.out" | head -n 1)"
    fi
done
((failures == 0))
