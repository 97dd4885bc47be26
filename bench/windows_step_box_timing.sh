#!/usr/bin/env bash
# Step timing of the Windows program under Wine against the step box, beside the Linux program's:
#
#   bench/windows_step_box_timing.sh [TURNS] [DELAY_MS] [RUNS]   (default 10 turns, 3 ms, 3 runs)
#
# Each program winds the same coil through the simulated box (the real firmware on the simulated
# chip, at the chip's pace, on a pseudo-terminal; the Windows program reaches it as COM8 of the
# Wine prefix). The box times the steps itself and counts each step it played more than one of
# its 4 us ticks after its time (a step the host sent too late to be queued ahead): that count,
# with the wind's length on the box's clock against the dry run's, is the figure of each run.
# The steps the box times from its queue are a tick apart from their time on either system (see
# bench/step_box_timing for the periods). Needs the default and the windows builds.
set -euo pipefail
turns=${1:-10}
delay=${2:-3}
runs=${3:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
bridge=$here/build/default/tests/keldravost_simulated_box_bridge
linux_program=$here/build/default/src/keldravost
windows_program=$here/build/windows/src/keldravost.exe
export WINEPREFIX=${KELDRAVOST_WINEPREFIX:-$here/build/windows/wine}
"$here/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1
scratch=$(mktemp -d)
link=$WINEPREFIX/dosdevices/com8
trap 'rm -rf "$scratch"; rm -f "$link"' EXIT
coil=(--core 0.25 --length 0.1 --gauge 30 --turns "$turns" --delay "$delay" --keys "H S")

HOME=$scratch XDG_CONFIG_HOME=$scratch/c XDG_STATE_HOME=$scratch/s \
    "$linux_program" wind --dry-run --trace "$scratch/dry" "${coil[@]}" >/dev/null

# One wind through the box by program (linux or windows); prints the figures.
measure() {
    local name=$1 run="$scratch/$1"
    mkdir -p "$run"
    "$bridge" --powered "$run/link" "$run/lines.log" >"$run/bridge.out" 2>&1 &
    local bridge_pid=$!
    for _ in $(seq 100); do
        grep -q ready "$run/bridge.out" 2>/dev/null && break
        sleep 0.1
    done
    if [[ $name == windows ]]; then
        ln -sfn "$(readlink -f "$run/link")" "$link"
        APPDATA="Z:$run" LOCALAPPDATA="Z:$run" "$here/scripts/wine-run.sh" "$windows_program" \
            wind --port box:COM8 --trace "Z:$run/box" "${coil[@]}" >"$run/out" 2>&1
    else
        HOME=$run XDG_CONFIG_HOME=$run/c XDG_STATE_HOME=$run/s \
            "$linux_program" wind --port "box:$run/link" --trace "$run/box" "${coil[@]}" \
            >"$run/out" 2>&1
    fi
    kill "$bridge_pid"
    wait "$bridge_pid" 2>/dev/null || true
    local late
    late=$(grep -o 'step box: [0-9]* steps played more than one 4 us tick' "$run/out" |
        grep -o '[0-9]*' | head -n 1)
    printf '%-8s late steps (more than one tick): %s   wind on the box %s ms, dry run %s ms\n' \
        "$name" "${late:-?}" "$(tail -n 1 "$run/box.csv" | cut -d, -f1 | awk '{ print $1 / 1000 }')" \
        "$(tail -n 1 "$scratch/dry.csv" | cut -d, -f1 | awk '{ print $1 / 1000 }')"
}

echo "$turns turns at $delay ms, through the simulated box, $runs runs of each:"
for _ in $(seq "$runs"); do
    measure linux
    measure windows
done
