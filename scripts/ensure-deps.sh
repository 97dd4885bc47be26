#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing. Sourced by
# run.sh and test.sh so that a fresh Debian 12 machine needs no manual set-up.
set -euo pipefail

keldravost_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-svg-dev libqt6svg6-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    fonts-liberation
)
if [[ "${1:-}" == "--with-test-tools" ]]; then
    # The fuzz targets are built with clang's libFuzzer.
    keldravost_packages+=(clang libclang-rt-14-dev)
    # The datasheet tests read the PDF's text with pdftotext and count its pages with pdfinfo.
    keldravost_packages+=(poppler-utils)
fi

missing=()
for pkg in "${keldravost_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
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
