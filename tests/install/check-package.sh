#!/usr/bin/env bash
# Checks the install rules and the Debian packages as a host application
# developer and a lab administrator meet them:
#  1. a staging install (DESTDIR) that a small C host application builds
#     against with find_package and with pkg-config, and runs;
#  2. the packages varnex and varnex-dev: lintian without errors, their
#     contents and control fields;
#  3. varnex unpacked into a scratch root: varnex-host --version and a short
#     SCPI session from there;
#  4. the service unit: systemd-analyze verify, and security at most 3.0.
# Usage: tests/install/check-package.sh (after scripts/package.sh)
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$repo/build/package"
work="$(mktemp -d)"
host_pid=""
cleanup() {
  if [[ -n $host_pid ]]; then kill "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-package: $*" >&2; exit 1; }
arch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
version="$(sed -n 's/^project(Varnex LANGUAGES C CXX VERSION \([0-9.]*\)).*/\1/p' "$repo/CMakeLists.txt")"
[[ -n $version ]] || fail "no version in CMakeLists.txt"
# A quick instrument: the 7 s card wait and the like run 50 times faster.
export VARNEX_TIME_SCALE=50

echo "== staging install and a host application built against it"
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" >/dev/null
libdir="$stage/usr/lib/$arch"
[[ -L $libdir/libMeasurementSystem.so && -f $libdir/libMeasurementSystem.so.$version ]] ||
  fail "no versioned library in $libdir"
[[ $(readlink "$libdir/libMeasurementSystem.so.${version%%.*}") == "libMeasurementSystem.so.$version" ]] ||
  fail "libMeasurementSystem.so.${version%%.*} does not point at .so.$version"
soname="$(objdump -p "$libdir/libMeasurementSystem.so.$version" | awk '/SONAME/ {print $2}')"
[[ $soname == "libMeasurementSystem.so.${version%%.*}" ]] || fail "soname is '$soname'"
card="$work/card"
mkdir -p "$card/SD Card"
printf '2\nVarnex,Not Specified,%s\n' "$version" >"$card/SD Card/CalibrationFile.txt"
export VARNEX_CARD_ROOT="$card"
# The staged libraries are found as installed ones would be by the loader.
export LD_LIBRARY_PATH="$libdir"

cmake -S "$repo/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$stage/usr" >/dev/null
cmake --build "$work/consumer" >/dev/null
id_cmake="$("$work/consumer/host_app")"
echo "find_package: $id_cmake"
[[ $id_cmake == *",Varnex,"*",$version" ]] || fail "find_package host application printed '$id_cmake'"

pc_flags="$(PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$stage" pkg-config --cflags --libs measurementsystem)"
# shellcheck disable=SC2086
cc -o "$work/host_app_pc" "$repo/tests/install/consumer/host_app.c" $pc_flags
id_pc="$("$work/host_app_pc")"
echo "pkg-config: $id_pc"
[[ $id_pc == "$id_cmake" ]] || fail "pkg-config host application printed '$id_pc'"
unset LD_LIBRARY_PATH

echo "== the packages"
runtime="$build/varnex_${version}-1_$(dpkg --print-architecture).deb"
dev="$build/varnex-dev_${version}-1_$(dpkg --print-architecture).deb"
[[ -f $runtime && -f $dev ]] || fail "packages missing in $build"
lintian --fail-on error "$runtime" "$dev" || fail "lintian reports errors"
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
for path in /usr/bin/varnex-host /usr/bin/varnex-digest "/usr/lib/$arch/libMeasurementSystem.so.$version" \
  /usr/lib/systemd/system/varnex-host.service /etc/default/varnex-host /usr/share/man/man1/varnex-host.1.gz \
  /usr/share/man/man1/varnex-digest.1.gz /usr/share/doc/varnex/copyright /usr/share/doc/varnex/README.md; do
  contents "$runtime" | grep -qx "$path" || fail "varnex lacks $path"
done
for path in /usr/include/MeasurementSystem.h "/usr/lib/$arch/libMeasurementSystem.so" \
  "/usr/lib/$arch/cmake/MeasurementSystem/MeasurementSystemConfig.cmake" \
  "/usr/lib/$arch/cmake/MeasurementSystem/MeasurementSystemConfigVersion.cmake" \
  "/usr/lib/$arch/pkgconfig/measurementsystem.pc" /usr/share/doc/varnex-dev/copyright; do
  contents "$dev" | grep -qx "$path" || fail "varnex-dev lacks $path"
done
if contents "$runtime" | grep -q '^/usr/include/'; then fail "varnex holds development files"; fi
field() { dpkg-deb -f "$1" "$2"; }
[[ $(field "$runtime" Package) == varnex && $(field "$dev" Package) == varnex-dev ]] || fail "package names"
[[ $(field "$runtime" Version) == "$version-1" ]] || fail "version field"
depends="$(field "$runtime" Depends)"
for library in libc6 libstdc++6 libsqlite3-0; do
  [[ $depends == *"$library"* ]] || fail "varnex does not depend on $library (shlibdeps): $depends"
done
[[ $(field "$dev" Depends) == *"varnex (= $version-1)"* ]] || fail "varnex-dev does not depend on varnex"
[[ $(field "$runtime" Description) == *"simulated board"* ]] || fail "the description does not say the board"
[[ $(dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./conffiles) == "/etc/default/varnex-host" ]] ||
  fail "/etc/default/varnex-host is not a conffile"

echo "== varnex unpacked into a scratch root"
root="$work/root"
dpkg-deb -x "$runtime" "$root"
export LD_LIBRARY_PATH="$root/usr/lib/$arch"
unset VARNEX_CARD_ROOT
[[ $("$root/usr/bin/varnex-host" --version) == "varnex-host $version" ]] || fail "varnex-host --version"
[[ $("$root/usr/bin/varnex-digest" --version) == "varnex-digest $version" ]] || fail "varnex-digest --version"
port=$((20000 + RANDOM % 8000))
"$root/usr/bin/varnex-host" --state "$work/state" --port "$port" --web-port 0 >"$work/host.log" 2>&1 &
host_pid=$!
for _ in $(seq 100); do
  grep -q "SCPI on TCP port" "$work/host.log" && break
  sleep 0.1
done
grep -q "SCPI on TCP port" "$work/host.log" || fail "varnex-host from the scratch root did not serve: $(cat "$work/host.log")"
reply="$(python3 -c '
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(b"*IDN?\r")
reply = b""
while not reply.endswith(b"\r"):
    data = s.recv(1024)
    if not data:
        break
    reply += data
print(reply.decode().strip())
' "$port")"
echo "*IDN? $reply"
[[ $reply == *",Varnex,"*",$version" ]] || fail "*IDN? answered '$reply'"
kill -TERM "$host_pid"
wait "$host_pid" || fail "varnex-host did not stop cleanly: $(cat "$work/host.log")"
host_pid=""
unset LD_LIBRARY_PATH

echo "== the service unit"
unit="$root/usr/lib/systemd/system/varnex-host.service"
# verify looks for the program where ExecStart names it: point it at the root.
mkdir -p "$work/unit"
sed "s|^ExecStart=/usr/bin/varnex-host|ExecStart=$root/usr/bin/varnex-host|" "$unit" >"$work/unit/varnex-host.service"
systemd-analyze verify --man=no "$work/unit/varnex-host.service" || fail "systemd-analyze verify"
security="$(systemd-analyze security --offline=true --threshold=30 "$unit" 2>&1)" ||
  fail "security rating above 3.0: $(echo "$security" | tail -1)"
echo "$security" | tail -1
echo "check-package: all checks passed"
