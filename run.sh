#!/usr/bin/env bash
# Builds KELDRAVOST (installing what is missing) and starts it. Arguments go to the program,
# e.g. ./run.sh --port sim, or ./run.sh calc --gauge 30.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default >&2
exec build/default/src/keldravost "$@"
