#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on its corpus in fuzz/corpus/<target>/
# for SECONDS seconds (default 10). New inputs the run finds go to <build>/corpus/<target>/,
# not into the repository; a crash, a leak or a failed property fails the script and leaves
# the input in <build>/artifacts/<target>/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

SECONDS_PER_TARGET="${1:-10}"
shift || true
BUILD="${VEXARO_FUZZ_BUILD:-$ROOT/build-fuzz}"
JOBS="${VEXARO_FUZZ_JOBS:-$(nproc)}"

CC=clang CXX=clang++ cmake -G Ninja -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXARO_FUZZ=ON \
  -DVEXARO_BUILD_PROGRAM=OFF -DVEXARO_DEVELOPER_HOSTS=ON -DVEXARO_PLATFORM_DOMAIN=vexaro.test >/dev/null
ninja -C "$BUILD" -j "$JOBS"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

status=0
for t in "${targets[@]}"; do
  work="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  echo "fuzzing $t for ${SECONDS_PER_TARGET}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$BUILD/fuzz/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$t" >"$BUILD/fuzz-$t.log" 2>&1; then
    echo "fuzz target $t failed; its log: $BUILD/fuzz-$t.log"
    tail -n 40 "$BUILD/fuzz-$t.log"
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$BUILD/fuzz-$t.log" | sed "s/^/  $t /"
  fi
done
exit $status
