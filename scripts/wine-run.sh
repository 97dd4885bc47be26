#!/usr/bin/env bash
# Runs a Windows program of the Windows build under Wine: wine-run.sh PROGRAM.exe [ARGS...].
# The Wine prefix is the build folder's own (KELDRAVOST_WINEPREFIX, else build/windows/wine), made
# on first use without a display and without network: no Mono or Gecko is fetched (the program
# needs neither), and Wine's own chatter is silenced so that the program's output is its own.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${KELDRAVOST_WINEPREFIX:-$here/build/windows/wine}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
export WINEARCH=win64
# The mark is made once wineboot has finished: its registry files appear long before, and a
# program started in a prefix still being made fails now and then.
ready="$WINEPREFIX/.keldravost-ready"
if [[ ! -f "$ready" ]]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    # Two tests starting at once make the prefix once, and the second waits for it.
    (
        flock 9
        if [[ ! -f "$ready" ]]; then
            wineboot -i >/dev/null 2>&1
            wineserver -w
            touch "$ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
# One Wine server for the whole run, kept a minute after its last program: a program started
# while the server of the one before is shutting down can fail to start, with no word (seen under
# load: a test that ended in 0.02 s, with nothing on its output). It is started here, with its
# output going nowhere, and never by wine itself: a server wine starts keeps the output of the
# program that started it open, and ctest would wait on it to the end of that minute. On a
# server already running, this only makes it stay a minute from now.
wineserver -p60 </dev/null >/dev/null 2>&1 || true
exec wine "$@"
