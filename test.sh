#!/usr/bin/env bash
# Builds and runs every test: the plain build, then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer. Windows are tested on Qt's offscreen platform, so no display is needed.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh --with-test-tools
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
for preset in default asan; do
    echo "== $preset build" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
