#!/usr/bin/env bash
# Builds the library, varnex-host and varnex-digest, then runs the instrument
# on the simulated board. Arguments go to varnex-host (see --help); paths in
# them are taken from the folder it is started in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
host="$root/build/default/bin/varnex-host"
# The help needs no build when the program is already there.
for arg in "$@"; do
  if [[ $arg == --help || $arg == -h ]] && [[ -x $host ]]; then exec "$host" --help; fi
done
(
  cd "$root"
  scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target varnex-host MeasurementSystem varnex-digest
)
exec "$host" "$@"
