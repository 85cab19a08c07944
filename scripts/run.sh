#!/usr/bin/env bash
# Builds the library and varnex-host, then runs the instrument on the
# simulated board. Arguments go to varnex-host (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target varnex-host MeasurementSystem
exec build/default/bin/varnex-host "$@"
