#!/usr/bin/env bash
# Fails when a source file in src/ includes a header of a folder at its own level or above it.
# The folders are stacked in one direction, bottom to top:
#
#   calculator, time  ->  port, recipe  ->  controller  ->  journal  ->  engine  ->  ui  ->  app
#
# A folder may include its own headers and those of every folder below it, never one beside it
# or above it, so that each part can be built, tested and understood without those above. The
# build enforces the same through each library's include root (src/CMakeLists.txt); this check
# names the file, the line and the rule, and also covers a header no source includes yet.
#
# Usage: scripts/check-includes.sh [SOURCE_ROOT]   (default: src/ beside this script)
set -euo pipefail

src=${1:-"$(dirname "$0")/../src"}

declare -A level=(
    [calculator]=0 [time]=0
    [port]=1 [recipe]=1
    [controller]=2
    [journal]=3
    [engine]=4
    [ui]=5
    [app]=6
)

failures=0
say() {
    echo "$1" >&2
    failures=$((failures + 1))
}

for dir in "$src"/*/; do
    folder=$(basename "$dir")
    if [[ -z "${level[$folder]+set}" ]]; then
        say "src/$folder/: a folder the layering does not place; add it to scripts/check-includes.sh and src/CMakeLists.txt"
    fi
done

while IFS= read -r -d '' file; do
    relative=${file#"$src"/}
    folder=${relative%%/*}
    [[ -n "${level[$folder]+set}" ]] || continue
    line_number=0
    while IFS= read -r line; do
        line_number=$((line_number + 1))
        [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
        target=${BASH_REMATCH[1]}
        if [[ "$target" != */* ]]; then
            continue  # a header beside the file, in its own folder
        fi
        target_folder=${target%%/*}
        where="src/$relative:$line_number: #include \"$target\""
        if [[ "$target_folder" == "." || "$target_folder" == ".." ]]; then
            say "$where: name the folder, not a relative path"
        elif [[ -z "${level[$target_folder]+set}" ]]; then
            say "$where: no such folder in src/"
        elif [[ "$target_folder" != "$folder" ]] &&
            ((level[$target_folder] >= level[$folder])); then
            say "$where: $folder may include only folders below it, and $target_folder is not"
        fi
    done <"$file"
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((failures > 0)); then
    echo "check-includes: $failures include(s) against the layering" >&2
    exit 1
fi
