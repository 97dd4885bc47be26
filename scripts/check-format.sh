#!/usr/bin/env bash
# Fails when a C++ source does not follow the repository's .clang-format, naming each file and
# the command that mends it. Reformatting is left to the author: a check never rewrites sources.
#
# Usage: scripts/check-format.sh   (from anywhere; looks at src/, tests/, bench/ and fuzz/)
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
    echo "check-format: clang-format is missing (scripts/ensure-deps.sh --with-test-tools)" >&2
    exit 1
fi

mapfile -d '' files < <(find src tests bench fuzz -type f \( -name '*.h' -o -name '*.cpp' \) \
    -print0 | sort -z)
# One clang-format for all of them; it names each place that differs as FILE:LINE:COLUMN.
unformatted=$(clang-format --dry-run -Werror "${files[@]}" 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u || true)
if [[ -n "$unformatted" ]]; then
    echo "not formatted as .clang-format asks:" $unformatted >&2
    echo "check-format: mend with: clang-format -i" $unformatted >&2
    exit 1
fi
