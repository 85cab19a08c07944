#!/usr/bin/env bash
# Builds the Debian packages varnex and varnex-dev (CPack) in build/package
# and checks them with lintian. The packages land in build/package.
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVARNEX_WERROR=ON -DVARNEX_TESTS=OFF -DVARNEX_BENCH=OFF >/dev/null
cmake --build build/package
(cd build/package && cpack -G DEB -D CPACK_STRIP_FILES=ON >/dev/null)
ls build/package/*.deb
# lintian fails on any error; warnings are shown.
lintian --fail-on error --no-tag-display-limit build/package/*.deb
