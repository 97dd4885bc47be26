#!/usr/bin/env bash
# The package target's check of its tools, as someone meets it who built with ./run.sh only:
# each missing part names the Debian packages to install and the command that installs them,
# and a build with everything in place passes.
# Usage: tools_named_test.sh CMAKE PACKAGE_CHECKS
set -uo pipefail
cmake=$1
checks=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/man"
touch "$scratch/man/keldravost.1.gz"
failures=0

# check WHAT MAN_DIR FIRMWARE WANTED...: the check fails and names each of WANTED, or (no
# WANTED) passes.
check() {
    local what=$1 man_dir=$2 firmware=$3 output status word
    shift 3
    output=$("$cmake" -Dman_dir="$man_dir" -Dfirmware_name="$firmware" -P "$checks" 2>&1)
    status=$?
    if (($# == 0)); then
        ((status == 0)) || { echo "FAIL $what: refused: $output"; failures=$((failures + 1)); }
        return
    fi
    ((status != 0)) || { echo "FAIL $what: passed"; failures=$((failures + 1)); }
    for word in "$@" "./run.sh package" "sudo apt-get install"; do
        grep -qF -- "$word" <<<"$output" ||
            { echo "FAIL $what: '$word' not named: $output"; failures=$((failures + 1)); }
    done
}

if command -v dpkg-shlibdeps >/dev/null; then
    check "everything there" "$scratch/man" step_box.hex
fi
check "no help2man" "$scratch/nothing" step_box.hex help2man
check "no AVR tools" "$scratch/man" "" gcc-avr binutils-avr avr-libc
check "neither" "$scratch/nothing" "" help2man gcc-avr binutils-avr avr-libc

if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "package tools: every check passed"
