#!/usr/bin/env bash
# The bash completion as a user meets it: the completion function of the installed script, fed
# a command line as bash would, against the built program's own --help.
# Usage: completion_test.sh PROGRAM COMPLETION_SCRIPT
set -uo pipefail
program=$1
script=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
ln -s "$(realpath "$program")" "$scratch/bin/keldravost"
touch "$scratch/coil.csv" "$scratch/coil.vcd" "$scratch/other"
PATH="$scratch/bin:$PATH"
# shellcheck source=/dev/null
source "$script"

failures=0
# complete LINE: the replies bash would offer at the end of LINE, one a line, sorted; what the
# shell shows is the reply after the last colon of the word being completed.
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#1}
    COMPREPLY=()
    _keldravost keldravost "" ""
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

# check LINE WANTED [UNWANTED]: each word of WANTED is offered; "=" before WANTED: exactly those
# words; no word of UNWANTED is offered.
check() {
    local line=$1 wanted=$2 unwanted=${3:-}
    local got word
    got=$(complete_line "$line")
    if [[ "$wanted" == =* ]]; then
        local exact
        exact=$(tr ' ' '\n' <<<"${wanted#=}" | sed '/^$/d' | sort)
        if [[ "$got" != "$exact" ]]; then
            echo "FAIL '$line': offered [$(echo $got)], wanted exactly [${wanted#=}]"
            failures=$((failures + 1))
        fi
    else
        for word in $wanted; do
            if ! grep -qxF -- "$word" <<<"$got"; then
                echo "FAIL '$line': '$word' not offered (offered: [$(echo $got)])"
                failures=$((failures + 1))
            fi
        done
    fi
    for word in $unwanted; do
        if grep -qxF -- "$word" <<<"$got"; then
            echo "FAIL '$line': '$word' offered but does not belong"
            failures=$((failures + 1))
        fi
    done
}

#     command line                              offered                     not offered
check "keldravost "                             "calc wind probe"           "--port"
check "keldravost wi"                           "=wind"
check "keldravost --"                           "--port --trace --help --version" "--json --gauge -h"
check "keldravost calc --"                      "--core --length --gauge --turns --delay --json --help --version" "--port --mode --trace"
# calc's design options, from the rows of its help; --target-uH keeps its capital.
check "keldravost calc --target-"               "=--target-ohms --target-uH --target-fill"
check "keldravost calc --wire-"                 "=--wire-dia --wire-ohms --wire-od --wire-amps"
check "keldravost calc --l"                     "=--length --learn-from"
check "keldravost wind --m"                     "--max-yields --mode --machine-output --machine-carriage-lead" "--json"
check "keldravost wind --mo"                    "=--mode"
check "keldravost probe --machine-w"            "=--machine-winder-microsteps --machine-winder-motor-steps --machine-winder-reversed --machine-wire-switch"
check "keldravost wind --gauge 30 --d"          "=--delay --dry-run"
check "keldravost probe --lpt 2 --p"            "=--port"
check "keldravost wind --mode "                 "=wave hi-torque"
check "keldravost wind --mode h"                "=hi-torque"
check "keldravost probe --lpt "                 "=1 2 3"
check "keldravost --port "                      "auto sim sim:unpowered file:" "PORT (default)"
check "keldravost wind --port s"                "=sim sim:unpowered"
check "keldravost wind --port fi"               "=file:"
# bash has already taken "sim:" as typed, so only the rest is offered.
check "keldravost probe --port sim:"            "=unpowered"
check "keldravost wind --port file:$scratch/co" "=$scratch/coil.csv $scratch/coil.vcd"
check "keldravost --trace $scratch/o"           "=$scratch/other"
check "keldravost wind --trace $scratch/coil."  "=$scratch/coil.csv $scratch/coil.vcd"
# A step box's serial device is offered from the devices plugged in, never the folder's files.
mkdir -p "$scratch/dev/serial/by-id"
touch "$scratch/dev/ttyACM0" "$scratch/dev/ttyUSB1" "$scratch/dev/serial/by-id/usb-board-if00"
_keldravost_serial_devices=("$scratch/dev/ttyACM*" "$scratch/dev/ttyUSB*" "$scratch/dev/serial/by-id/*")
check "keldravost wind --port b"                "=box:"
check "keldravost wind --port box:"             "=$scratch/dev/ttyACM0 $scratch/dev/ttyUSB1 $scratch/dev/serial/by-id/usb-board-if00"
check "keldravost probe --port box:$scratch/dev/ttyU" "=$scratch/dev/ttyUSB1"
pushd "$scratch" >/dev/null || exit 1
check "keldravost --port box:co"                "=" "box:coil.csv coil.csv"
popd >/dev/null || exit 1
# Free text and numbers have nothing to offer; a command is named once.
check "keldravost calc --gauge "                "="
check "keldravost calc w"                       "="

# Every option row of every command's --help is offered after "--", as help2man puts it on the
# manual page: a row laid out so that neither reads it is a row missed.
for command in "" calc wind probe; do
    offered=$(complete_line "keldravost ${command:+$command }--")
    while read -r option; do
        if ! grep -qxF -- "$option" <<<"$offered"; then
            echo "FAIL 'keldravost ${command:+$command }--': its --help row $option is not offered"
            failures=$((failures + 1))
        fi
    done < <("$program" $command --help | grep -oE '^  (-[a-z], )?--[a-z][a-zA-Z0-9-]*' |
        grep -oE -- '--[a-z][a-zA-Z0-9-]*')
done

if ((failures > 0)); then
    # Some checks above want exactly the options of a prefix: a new option with that prefix
    # belongs in their lists.
    echo "$failures completion check(s) failed (HACKING.md, \"Adding a command-line option\")"
    exit 1
fi
echo "bash completion: every check passed"
