#!/usr/bin/env bash
# Runs a Windows test program against the simulated step box on a COM port:
#   windows-box-test.sh BRIDGE PROGRAM.exe
# BRIDGE is the Linux build's simulated box (tests/keldravost_simulated_box_bridge: the real
# firmware on the simulated chip, on a pseudo-terminal). Its link is made as a COM port of the
# Wine prefix (dosdevices/com7 -> /dev/pts/N), so the Windows program opens it as COM7. The
# chip's log of its lines is named to the program in KELDRAVOST_BOX_LOG.
# Exits 77 (skipped) when the Linux build has no simulated box (no AVR tools or simavr).
set -euo pipefail
bridge=$1
program=$2
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -x "$bridge" ]]; then
    echo "no simulated step box at $bridge (build the default preset with the AVR tools)" >&2
    exit 77
fi
export WINEPREFIX=${KELDRAVOST_WINEPREFIX:-$here/../build/windows/wine}
"$here/wine-run.sh" cmd /c exit  # the prefix, made if it is not there yet
scratch=$(mktemp -d)
port_number=7
link="$WINEPREFIX/dosdevices/com$port_number"
"$bridge" --powered "$link" "$scratch/lines.log" >"$scratch/bridge.out" 2>&1 &
bridge_pid=$!
cleanup() {
    kill "$bridge_pid" 2>/dev/null || true
    wait "$bridge_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
for _ in $(seq 100); do
    grep -q ready "$scratch/bridge.out" 2>/dev/null && break
    sleep 0.1
done
grep -q ready "$scratch/bridge.out" || { cat "$scratch/bridge.out" >&2; exit 1; }
KELDRAVOST_BOX_PORT="COM$port_number" KELDRAVOST_BOX_LOG="Z:$scratch/lines.log" \
    "$here/wine-run.sh" "$program"
