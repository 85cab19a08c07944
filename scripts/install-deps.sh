#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the test suite need that this
# machine lacks, and generates the decimal-comma locale (de_DE.UTF-8) that the
# number-format tests run under. Does nothing (and needs no network) when all
# is present.
set -euo pipefail

if [[ $(id -u) -eq 0 ]]; then sudo=""; else sudo="sudo"; fi

packages=(cmake ninja-build g++ binutils clang-format libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev locales libsqlite3-dev)
# README's sessions use nc (OpenBSD netcat: -C, -N) and picocom on a scanner line.
packages+=(netcat-openbsd picocom)
# The conversion tests read the published coefficient files with nlohmann-json.
packages+=(nlohmann-json3-dev)
# The browser front panel: its HTTP library (found through pkg-config) and the
# headless browser its page test runs in.
packages+=(libcpp-httplib-dev pkgconf chromium)
# varnex-host reads its command line with CLI11 and notifies systemd.
packages+=(libcli11-dev libsystemd-dev)
# Installing and packaging: manual pages, the Debian packages and their
# checks, the service unit's checks.
packages+=(help2man dpkg-dev lintian systemd)
# The Python driver (clients/python) and its tests: pytest and mypy,
# setuptools, pip and venv to install it without the network, pyserial,
# PyVISA with its pure-Python backend and PyMeasure (the last three are
# optional for the driver).
packages+=(python3 python3-pytest python3-mypy python3-setuptools python3-pip python3-venv python3-serial
  python3-pyvisa python3-pyvisa-py python3-pymeasure)
# A test scrapes the host's /metrics with a Prometheus server.
packages+=(prometheus)
# The front panel's chart library comes from npm (host/web/assets), with
# Debian's node and npm; a node package that brings its own npm (and
# conflicts with Debian's) does as well.
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
fi

# The chart library, at the version pinned in host/web/assets/package-lock.json
# (npm ci installs exactly that; skipped when it is there already).
assets="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/host/web/assets"
pinned=$(node -p "require('$assets/package-lock.json').packages['node_modules/uplot'].version")
installed=$(node -p "try { require('$assets/node_modules/uplot/package.json').version } catch (e) { '' }")
if [[ "$installed" != "$pinned" ]]; then
  echo "installing the front panel's chart library (uplot $pinned) with npm ci"
  (cd "$assets" && npm ci --no-audit --no-fund --ignore-scripts)
fi

locale="de_DE.UTF-8"
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "generating the locale $locale"
  if ! grep -q "^$locale UTF-8" /etc/locale.gen 2>/dev/null; then
    echo "$locale UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  fi
  $sudo locale-gen >/dev/null
fi
