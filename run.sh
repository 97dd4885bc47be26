#!/usr/bin/env bash
# Builds KELDRAVOST (installing what is missing) and starts it. Arguments go to the program,
# e.g. ./run.sh --port sim, or ./run.sh calc --gauge 30. ./run.sh package makes the Debian
# package instead.
set -euo pipefail
cd "$(dirname "$0")"
if [[ "${1:-}" == package ]]; then
    # The Debian package, with the tools it is made with installed first (help2man, the AVR
    # tools for the step box's firmware), configured again so that the build finds them.
    scripts/ensure-deps.sh --with-package-tools
    cmake --preset default >/dev/null
    cmake --build --preset default --target package
    exit
fi
scripts/ensure-deps.sh
cmake --preset default >/dev/null
# The program alone: the tests and benchmarks are test.sh's to build. What a build does is
# shown as it happens; ninja's lines for a build with nothing to do are left out, so that the
# program's own output (calc's table, --json) is all there is when it is up to date.
cmake --build --preset default --target keldravost 2>&1 |
    { grep -v -E '^\[0/[0-9]+\] Re-checking globbed directories\.\.\.$|^ninja: no work to do\.$' || true; } >&2
if [[ $# -eq 0 && -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]]; then
    # No desktop to open the window on (an ssh session, a container): show what can be shown.
    echo "No display found, so the window cannot open. The calculation for the saved entries:" >&2
    echo "(on a desktop ./run.sh opens the program; ./run.sh --help lists the commands)" >&2
    exec build/default/src/keldravost calc
fi
exec build/default/src/keldravost "$@"
