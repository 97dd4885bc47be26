#!/usr/bin/env bash
# Runs one table of dry-run winds with two builds of the program and fails if any of them writes
# other bytes: the trace (CSV and VCD), the JSON summary and the exit code must be the same. For a
# change that should not change behaviour (a restructure), against a build from before it:
#
#   git worktree add /tmp/before main && (cd /tmp/before && cmake --preset default &&
#       cmake --build --preset default --target keldravost)
#   scripts/compare-wind-traces.sh /tmp/before/build/default/src/keldravost \
#       build/default/src/keldravost
#
# Each wind runs with an empty settings folder, so the entries not given are the defaults.
set -euo pipefail

if (($# != 2)); then
    echo "usage: $0 BEFORE_BINARY AFTER_BINARY" >&2
    exit 2
fi
before=$1
after=$2

# One wind per line: its entries and options after "wind --dry-run", then after a "|" its key
# script, if any. The keys cover each key command in the states where it acts and where it is
# refused, both motor modes, the ramps at both ends, a coil cut short, a wind cut off by
# --max-yields and refused entries.
cases=(
    ""
    "|H"
    "|S"
    "--mode wave"
    "--mode hi-torque --turns 120"
    "--gauge 20 --turns 40 --delay 2"
    "--gauge 40 --core 0.1 --length 0.2 --turns 300 --delay 0"
    "--gauge 31 --turns 200|H:3 S:400 P:50 S:20 T"
    "--turns 150|H S:300 P:10 C:40 P:10 R:30 L:30 C"
    "--turns 150|R:200 P L:200 P H S"
    "--turns 80|H S:100 WAVE:50 HITORQUE:50 P S"
    "--turns 60|H S:100 T BUILD H S"
    "--turns 60|h s:30 p:5 c:5 t"
    "--turns 60|H:5 H:3 S"
    "--turns 60|H S:200 P:3 R:40 P:3 L:40 P:3 C"
    "--turns 2000 --max-yields 5000"
    "--delay 12 --turns 30|H S"
    "--gauge 41"
    "--turns 0"
    "--core abc"
    "--delay -3"
    "|H S:20 P:3"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Both builds run in the same folder, so that a path either prints is the same.
run() {
    local binary=$1 keep=$2 options=${3%%|*} keys=()
    if [[ "$3" == *"|"* ]]; then
        keys=(--keys "${3#*|}")
    fi
    local here="$work/run"
    rm -rf "$here"
    mkdir -p "$here/config"
    set +e
    # shellcheck disable=SC2086  # the arguments of a case are split on purpose
    HOME="$here" XDG_CONFIG_HOME="$here/config" "$binary" wind --dry-run --json \
        --trace "$here/trace" $options "${keys[@]}" >"$here/stdout" 2>"$here/stderr"
    echo "$?" >"$here/exit"
    set -e
    rm -rf "$here/config"
    mv "$here" "$keep"
}

differing=0
for index in "${!cases[@]}"; do
    args=${cases[$index]}
    mkdir -p "$work/$index"
    run "$before" "$work/$index/before" "$args"
    run "$after" "$work/$index/after" "$args"
    same=true
    for part in trace.csv trace.vcd stdout stderr exit; do
        if [[ ! -e "$work/$index/before/$part" && ! -e "$work/$index/after/$part" ]]; then
            continue
        fi
        if ! cmp -s "$work/$index/before/$part" "$work/$index/after/$part"; then
            echo "differs: wind --dry-run $args: $part" >&2
            differing=$((differing + 1))
            same=false
        fi
    done
    if $same; then
        bytes=$(stat -c %s "$work/$index/after/trace.csv" 2>/dev/null || echo none)
        echo "same: wind --dry-run $args  (exit $(cat "$work/$index/after/exit"), trace.csv $bytes)"
    fi
done

if ((differing > 0)); then
    echo "compare-wind-traces: $differing output(s) differ" >&2
    exit 1
fi
