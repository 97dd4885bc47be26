#!/usr/bin/env bash
# Builds and runs every test: the plain build, then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer. Windows are tested on Qt's offscreen platform, so no display is needed.
# The sanitizer build uses clang, whose libFuzzer also drives the fuzz targets: ctest runs each for
# KELDRAVOST_FUZZ_SECONDS (default 20) from its seed corpus in fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh --with-test-tools
# Dependencies run one way between the folders of src/; a wrong-way include fails here at once.
scripts/check-includes.sh
export QT_QPA_PLATFORM=offscreen
jobs=${KELDRAVOST_JOBS:-$(nproc)}  # fewer on a shared machine
for preset in default asan; do
    echo "== $preset build" >&2
    # A sanitizer build configured before it moved to clang keeps its old compiler in the cache;
    # start that one afresh rather than fail.
    cache="build/$preset/CMakeCache.txt"
    if [[ "$preset" == asan && -f "$cache" ]] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$cache"; then
        rm -rf "build/$preset/CMakeCache.txt" "build/$preset/CMakeFiles"
    fi
    fuzz_seconds=()
    if [[ "$preset" == asan && -n "${KELDRAVOST_FUZZ_SECONDS:-}" ]]; then
        fuzz_seconds=(-DKELDRAVOST_FUZZ_SECONDS="$KELDRAVOST_FUZZ_SECONDS")
    fi
    cmake --preset "$preset" "${fuzz_seconds[@]}" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
