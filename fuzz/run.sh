#!/usr/bin/env bash
# Builds the fuzz preset's targets and runs every libFuzzer target of that build for a
# bounded time, each from its seed corpus fuzz/corpus/<name>/ (read only;
# new inputs go to build/fuzz/corpus/<name>/). Exits non-zero on any finding
# (crash, sanitizer report, leak, time-out, out-of-memory) or build failure;
# reproducers are left in build/fuzz/findings/.
#
# Targets (fuzz/CMakeLists.txt): parser, calibration_line, dispatcher,
# bench_file (the simulated bench's file reader) and probe_requests (the
# host's answers from both probe stores).
#
# Usage: fuzz/run.sh [SECONDS]   (default 60 s per target)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -eq 0 ]]; then
  echo "usage: fuzz/run.sh [SECONDS]" >&2
  exit 2
fi

cmake --preset fuzz
# The fuzz targets only: the shared library does not link against clang's
# static sanitizer runtimes.
cmake --build --preset fuzz --target fuzz_targets

build=build/fuzz
mkdir -p "$build/findings" "$build/corpus" "$build/logs"

targets=()
for binary in "$build"/bin/*; do
  [[ -f "$binary" && -x "$binary" ]] || continue
  grep -q LLVMFuzzerTestOneInput "$binary" || continue
  targets+=("$binary")
done
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "no fuzz targets found in $build/bin" >&2
  exit 1
fi

failed=0
for binary in "${targets[@]}"; do
  name="$(basename "$binary")"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "fuzz/corpus/$name" ]] && seeds+=("fuzz/corpus/$name")
  log="$build/logs/$name.log"
  echo "fuzzing $name for ${seconds} s"
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$name-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|Done)' "$log" | tail -1 || true
  else
    echo "FINDING in $name (log: $log):" >&2
    tail -n 40 "$log" >&2
    failed=1
  fi
done
exit "$failed"
