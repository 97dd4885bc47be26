#!/usr/bin/env bash
# Ctrl+C in the console of the Windows program while it winds, on the simulated machine and
# through the simulated step box on a COM port: the wind ends at once with the coils off, says
# so, and exits as a SIGINT does on Linux (130):
#   windows-ctrl-c-test.sh BRIDGE WINDOWS_PROGRAM.exe
# Wine turns a SIGINT to its process into the console's Ctrl+C event, which is how Ctrl+C typed
# in a terminal reaches a Windows console program there; the test sends it so, once the trace
# shows the wind stepping. Exits 77 (skipped) when the Linux build has no simulated box.
set -euo pipefail
bridge=$1
windows_program=$2
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -x "$bridge" ]]; then
    echo "no simulated step box at $bridge (build the default preset with the AVR tools)" >&2
    exit 77
fi
export WINEPREFIX=${KELDRAVOST_WINEPREFIX:-$here/../build/windows/wine}
"$here/wine-run.sh" cmd /c exit >/dev/null 2>&1  # the prefix, made if it is not there yet
scratch=$(mktemp -d)
port_number=9
link="$WINEPREFIX/dosdevices/com$port_number"
bridge_pid=
wind_pid=
cleanup() {
    [[ -n "$wind_pid" ]] && kill -KILL "$wind_pid" 2>/dev/null
    if [[ -n "$bridge_pid" ]]; then
        kill "$bridge_pid" 2>/dev/null || true
        wait "$bridge_pid" 2>/dev/null || true
    fi
    rm -f "$link"
    rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL ($1): $2" >&2
    [[ -f "$3" ]] && cat "$3" >&2
    failures=$((failures + 1))
}

# Winds a coil far too long to finish on port, presses Ctrl+C once the trace has some steps, and
# holds what follows to the promise.
windAndPressControlC() {
    local name=$1 port=$2 run="$scratch/$1"
    mkdir -p "$run"
    "$here/wine-run.sh" "$windows_program" wind --port "$port" --turns 3000 --delay 3 \
        --keys "H S" --trace "Z:$run/trace" >"$run/out" 2>&1 &
    wind_pid=$!
    for _ in $(seq 300); do
        [[ -f "$run/trace.csv" ]] && (($(wc -l <"$run/trace.csv") > 20)) && break
        sleep 0.1
    done
    if ! [[ -f "$run/trace.csv" ]] || (($(wc -l <"$run/trace.csv") <= 20)); then
        fail "$name" "the wind never got going" "$run/out"
        return
    fi
    # The program's own process: Wine runs it under the name it was started as.
    local program_pid
    program_pid=$(pgrep -f "keldravost.exe wind --port $port " | head -n 1)
    kill -INT "$program_pid"
    local status=0
    wait "$wind_pid" || status=$?
    wind_pid=
    if ((status != 130)); then
        fail "$name" "ended with $status after Ctrl+C, not 130" "$run/out"
    elif ! grep -q "ended by Ctrl+C; the coils are off" "$run/out"; then
        fail "$name" "does not say that Ctrl+C ended it with the coils off" "$run/out"
    elif [[ "$(tail -n 1 "$run/trace.csv" | cut -d, -f2)" != 0 ]]; then
        fail "$name" "the last byte written was not all coils off" "$run/trace.csv"
    else
        echo "ok ($name): $(grep -c , "$run/trace.csv") trace lines, then Ctrl+C: coils off, exit 130"
    fi
}

windAndPressControlC simulated sim

"$bridge" --powered "$link" "$scratch/lines.log" >"$scratch/bridge.out" 2>&1 &
bridge_pid=$!
for _ in $(seq 100); do
    grep -q ready "$scratch/bridge.out" 2>/dev/null && break
    sleep 0.1
done
grep -q ready "$scratch/bridge.out" || { cat "$scratch/bridge.out" >&2; exit 1; }
windAndPressControlC step-box "box:COM$port_number"
# What the chip's lines show last: every coil off.
if [[ "$(tail -n 1 "$scratch/lines.log" | cut -d' ' -f2)" != 0 ]]; then
    fail step-box "the box's lines were left on" "$scratch/lines.log"
fi
((failures == 0))
