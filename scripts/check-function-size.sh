#!/usr/bin/env bash
# Fails naming every function in src/ longer than 120 lines, counted from its first line to its
# closing brace (comments, blank lines and lambdas inside it included). A reader holds a function
# of that size in their head; a longer one is split along its steps, each named for what it does.
#
# clang-tidy's readability-function-size does the counting, so a brace in a string or a macro
# cannot fool it. It reads the compile commands of a configured build (the default preset writes
# them), and needs that build's generated headers, so run it after a build.
#
# Usage: scripts/check-function-size.sh [BUILD_DIR]   (default: build/default beside src/)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/default"}
limit=120

if [[ ! -f "$build/compile_commands.json" ]]; then
    echo "check-function-size: no $build/compile_commands.json: configure and build first" \
        "(cmake --preset default && cmake --build --preset default)" >&2
    exit 2
fi
if ! command -v run-clang-tidy >/dev/null; then
    echo "check-function-size: run-clang-tidy is missing (Debian package clang-tidy)" >&2
    exit 2
fi

report=$(mktemp)
trap 'rm -f "$report"' EXIT
# Only the sources of src/ are asked for; their own headers are counted with them.
if ! run-clang-tidy -p "$build" -j "${KELDRAVOST_JOBS:-$(nproc)}" -quiet \
    -header-filter="^$root/src/" -checks='-*,readability-function-size' \
    -config="{CheckOptions: [{key: readability-function-size.LineThreshold, value: $limit}]}" \
    "^$root/src/.*\.cpp$" >"$report" 2>&1; then
    # A source that does not parse is told as itself, not as a long function.
    if ! grep -q "readability-function-size" "$report"; then
        cat "$report" >&2
        echo "check-function-size: clang-tidy failed" >&2
        exit 2
    fi
fi

# "FILE:LINE:COL: warning: function 'NAME' exceeds ..." then "...: note: N lines including ..."
found=$(awk -v root="$root/" '
    /warning: function .* exceeds recommended size/ {
        where = $1; sub(/:[0-9]+:$/, "", where); sub(root, "", where)
        name = $0; sub(/^[^'\'']*'\''/, "", name); sub(/'\''.*/, "", name)
        next
    }
    where != "" && /note: [0-9]+ lines including/ {
        lines = $0; sub(/.*note: /, "", lines); sub(/ lines.*/, "", lines)
        print where ": " name " is " lines " lines"
        where = ""
    }' <(sed 's/\x1b\[[0-9;]*m//g' "$report") | sort -u)

if [[ -n "$found" ]]; then
    echo "$found" | sed "s/\$/ (at most $limit: split it along its steps, each named for what it does)/" >&2
    echo "check-function-size: $(echo "$found" | wc -l) function(s) over $limit lines" >&2
    exit 1
fi
