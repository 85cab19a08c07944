#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the test suite need that this
# machine lacks. Does nothing (and needs no network) when all is present.
set -euo pipefail

packages=(cmake ninja-build g++ binutils libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev libsqlite3-dev)
# The conversion tests read the published coefficient files with nlohmann-json.
packages+=(nlohmann-json3-dev)
# The browser front panel: its HTTP library (found through pkg-config) and the
# headless browser its page test runs in.
packages+=(libcpp-httplib-dev pkgconf chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [[ $(id -u) -eq 0 ]]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
