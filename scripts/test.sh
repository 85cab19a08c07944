#!/usr/bin/env bash
# Builds the library, the simulated board, the host program and the test
# suite, then runs the suite. Usage: scripts/test.sh [default|asan|tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --workflow --preset "${1:-default}"
