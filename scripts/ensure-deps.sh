#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing. Called by run.sh
# and test.sh so that a fresh Debian 12 machine needs no manual set-up.
#
# Each package is checked by a file or a command the build actually uses, not by asking dpkg: a
# machine with everything in place goes on at once, with no package manager call (no network, no
# sudo), and a name that is only a virtual package can never look missing forever.
set -euo pipefail

# package | what proves it is there: "command:NAME" or a path (a glob is allowed)
keldravost_needs=(
    "build-essential|command:g++"
    "build-essential|command:make"
    "cmake|command:cmake"
    "ninja-build|command:ninja"
    "qt6-base-dev|/usr/lib/*/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake"
    "qt6-base-dev|/usr/lib/*/cmake/Qt6Test/Qt6TestConfig.cmake"
    "qt6-base-dev|/usr/lib/*/qt6/plugins/platforms/libqxcb.so"
    "qt6-svg-dev|/usr/lib/*/cmake/Qt6Svg/Qt6SvgConfig.cmake"
    "libgtest-dev|/usr/lib/*/cmake/GTest/GTestConfig.cmake"
    "libgmock-dev|/usr/include/gmock/gmock.h"
    "nlohmann-json3-dev|/usr/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake"
    "libbenchmark-dev|/usr/lib/*/cmake/benchmark/benchmarkConfig.cmake"
    "fonts-liberation|/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"
    "fonts-liberation|/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf"
)
# --with-package-tools: what the Debian package is made with (./run.sh package): help2man makes
# its manual pages, dpkg-dev's dpkg-shlibdeps computes its dependencies, and the AVR cross tools
# build the step box's firmware it carries.
if [[ "${1:-}" == "--with-test-tools" || "${1:-}" == "--with-package-tools" ]]; then
    keldravost_needs+=(
        "help2man|command:help2man"
        "dpkg-dev|command:dpkg-shlibdeps"
        "gcc-avr|command:avr-gcc"
        "binutils-avr|command:avr-objcopy"
        "avr-libc|/usr/lib/avr/include/avr/io.h"
    )
fi
if [[ "${1:-}" == "--with-test-tools" ]]; then
    # The sanitizer builds use clang, whose libFuzzer drives the fuzz targets; every source is
    # checked against .clang-format, and every function in src/ for its length by clang-tidy.
    keldravost_needs+=(
        "clang|command:clang++"
        "libclang-rt-14-dev|/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a"
        "clang-format|command:clang-format"
        "clang-tidy|command:run-clang-tidy"
    )
    # The Debian package is checked with Debian's own tools.
    keldravost_needs+=(
        "desktop-file-utils|command:desktop-file-validate"
        "appstream|command:appstreamcli"
        "lintian|command:lintian"
    )
    # The datasheet tests read the PDF's text with pdftotext and count its pages with pdfinfo.
    keldravost_needs+=("poppler-utils|command:pdftotext")
    # The step box's firmware (built with the AVR tools above) is tested on simavr's simulated
    # chip (its library needs libelf).
    keldravost_needs+=(
        "simavr|command:simavr"
        "libsimavr-dev|/usr/include/simavr/sim_avr.h"
        "libelf-dev|/usr/include/libelf.h"
    )
    # The Windows build is cross-compiled with mingw-w64 (its POSIX thread model, for std::thread)
    # and tested under Wine; its tests link GoogleTest built from Debian's sources of it.
    keldravost_needs+=(
        "g++-mingw-w64-x86-64-posix|command:x86_64-w64-mingw32-g++-posix"
        "wine|command:wine"
        "wine64|/usr/lib/wine/wine64"
        "googletest|/usr/src/googletest/CMakeLists.txt"
    )
fi

present() {
    local proof=$1
    if [[ "$proof" == command:* ]]; then
        command -v "${proof#command:}" >/dev/null
    else
        compgen -G "$proof" >/dev/null
    fi
}

missing=()
for need in "${keldravost_needs[@]}"; do
    pkg=${need%%|*}
    if ! present "${need#*|}" && [[ " ${missing[*]} " != *" $pkg "* ]]; then
        missing+=("$pkg")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing missing packages: ${missing[*]}" >&2
    as_root=()
    if [[ $(id -u) -ne 0 ]]; then
        if ! command -v sudo >/dev/null; then
            echo "These packages are missing and sudo is not available: ${missing[*]}" >&2
            echo "Install them as root with: apt-get install ${missing[*]}" >&2
            exit 1
        fi
        as_root=(sudo)
    fi
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >&2
fi
