#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on its corpus in fuzz/corpus/<target>/
# for SECONDS seconds (default 10), up to VEXARO_FUZZ_JOBS targets at once (default: the
# number of processors). New inputs the run finds go to <build>/corpus/<target>/, not into
# the repository; a crash, a leak or a failed property fails the script and leaves the
# input in <build>/artifacts/<target>/. Each target's log is <build>/fuzz-<target>.log; the
# results are printed per target, in the order of the targets, once all have finished.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# A build directory (VEXARO_FUZZ_BUILD) already configured with the fuzz targets, such as
# scripts/test.sh's sanitizer build, is used as it is; any other is configured here.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

SECONDS_PER_TARGET="${1:-10}"
shift || true
BUILD="${VEXARO_FUZZ_BUILD:-$ROOT/build-fuzz}"
JOBS="${VEXARO_FUZZ_JOBS:-$(nproc)}"
((JOBS >= 1)) || JOBS=1

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

if ! grep -qs '^VEXARO_FUZZ:BOOL=ON$' "$BUILD/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -G Ninja -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXARO_FUZZ=ON \
    -DVEXARO_BUILD_PROGRAM=OFF -DVEXARO_DEVELOPER_HOSTS=ON -DVEXARO_PLATFORM_DOMAIN=vexaro.test >/dev/null
fi
ninja -C "$BUILD" -j "$JOBS" "${targets[@]/#/fuzz/fuzz_}"

# Runs one target; its result (the statistics, or the end of the log on failure) goes to
# <build>/fuzz-<target>.result and its exit status to <build>/fuzz-<target>.status.
run_target() {
  local t="$1" work="$BUILD/corpus/$1" artifacts="$BUILD/artifacts/$1" log="$BUILD/fuzz-$1.log"
  local result="$BUILD/fuzz-$1.result" code=0
  mkdir -p "$work" "$artifacts"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$BUILD/fuzz/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || code=$?
  if ((code == 0)); then
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" | sed "s/^/  $t /" >"$result" || true
  else
    { echo "fuzz target $t failed (exit $code); its log: $log"; tail -n 40 "$log"; } >"$result"
  fi
  echo "$code" >"$BUILD/fuzz-$t.status"
}

echo "fuzzing ${#targets[@]} targets for ${SECONDS_PER_TARGET}s each, $JOBS at once"
running=0
for t in "${targets[@]}"; do
  rm -f "$BUILD/fuzz-$t.status" "$BUILD/fuzz-$t.result"
  if ((running >= JOBS)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait || true

status=0
for t in "${targets[@]}"; do
  echo "fuzzed $t for ${SECONDS_PER_TARGET}s"
  cat "$BUILD/fuzz-$t.result" 2>/dev/null || echo "fuzz target $t left no result"
  if [[ "$(cat "$BUILD/fuzz-$t.status" 2>/dev/null)" != 0 ]]; then status=1; fi
done
exit $status
