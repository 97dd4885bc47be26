#!/usr/bin/env bash
# Builds and runs every test: the plain build, then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the suites that run threads of their own (label threads: the
# clock, the journal, the engine, the program and the windows) under ThreadSanitizer. The signal
# tests that fork a winding child and signal it stay out of that run: ThreadSanitizer holds a
# signal back until its own safe points and does not support threads started after a fork, so
# there they test the sanitizer rather than the program (seen once: a child that never took its
# SIGTERM). The plain and AddressSanitizer runs keep every one of them.
# Windows are tested on Qt's offscreen platform, so no display is needed. The sanitizer builds use
# clang, whose libFuzzer also drives the fuzz targets: ctest runs each for KELDRAVOST_FUZZ_SECONDS
# (default 20) from its seed corpus in fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh --with-test-tools
# Dependencies run one way between the folders of src/, and every source follows .clang-format;
# either fault fails here at once, before any build.
scripts/check-includes.sh
scripts/check-format.sh
export QT_QPA_PLATFORM=offscreen
jobs=${KELDRAVOST_JOBS:-$(nproc)}  # fewer on a shared machine
for preset in default asan tsan; do
    echo "== $preset build" >&2
    fuzz_seconds=()
    if [[ "$preset" == asan && -n "${KELDRAVOST_FUZZ_SECONDS:-}" ]]; then
        fuzz_seconds=(-DKELDRAVOST_FUZZ_SECONDS="$KELDRAVOST_FUZZ_SECONDS")
    fi
    cmake --preset "$preset" "${fuzz_seconds[@]}" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    if [[ "$preset" == default ]]; then
        # No function in src/ over 120 lines (read from this build's compile commands).
        KELDRAVOST_JOBS=$jobs scripts/check-function-size.sh
    fi
    ctest --preset "$preset" -j "$jobs"
done
# The Windows console program, cross-compiled, and its tests under Wine (a prefix of its own in
# build/windows, made without display or network).
echo "== windows build" >&2
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
