#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: unit and integration tests,
# the page's tests, the real program under Xvfb, the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded modules' tests under
# ThreadSanitizer, then a short run of each fuzz target.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

bash scripts/install-deps.sh

# A whole run writes about 6 GB here (three builds, the compiler cache, the page's packages)
# and a few hundred megabytes under /tmp. Too little room fails tests with "no space left on
# device" far from the cause, so the room there is said at the start, and again at the end
# of a failed run.
free_space() {
  df -B1G --output=avail "$ROOT" /tmp | awk 'NR == 2 { here = $1 } NR == 3 { tmp = $1 }
    END { printf "disk: %d GB free under %s, %d GB under /tmp\n", here, root, tmp }' root="$ROOT"
}
free_space
if (($(df -B1G --output=avail "$ROOT" | tail -n 1) < 8)); then
  echo "warning: a whole run needs about 8 GB free under $ROOT; tests may fail for want of space"
fi

JOBS="$(nproc)"
BUILD="$ROOT/build"
# One compiler cache for every build here and for the install test's build of a fresh clone,
# which compiles the same sources with the same flags in another directory.
export CCACHE_DIR="$BUILD/ccache" CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
# Test builds update themselves only from the real-program tests' loopback feed, signed
# with a throwaway key made here (never committed) and served with a test CA's certificate.
UPDATE_TEST="$BUILD/update-test"
bash scripts/make-update-test-keys.sh "$UPDATE_TEST"
# Test builds point every outside service at loopback fakes and admit loopback product pages.
# The model store is the real-window test's loopback HTTPS store, whose certificate
# authority that test makes and writes to the file named here.
cmake -G Ninja -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXARO_DEVELOPER_HOSTS=ON \
  -DVEXARO_PLATFORM_DOMAIN=vexaro.test -DVEXARO_SIGN_IN_ORIGIN=http://127.0.0.1:47890 \
  -DVEXARO_API_BASE=http://127.0.0.1:47890 -DVEXARO_WEBSITE_BASE=http://127.0.0.1:47890 \
  -DVEXARO_MODEL_STORE_HOST=127.0.0.1:47897 -DVEXARO_MODEL_STORE_TEST_CA="$BUILD/model-store-test-ca.pem" \
  -DVEXARO_UPDATE_CDN_HOST=127.0.0.1:47891 -DVEXARO_UPDATE_PUBKEY="$(cat "$UPDATE_TEST/pubkey.b64")" \
  -DVEXARO_UPDATE_CA_FILE="$UPDATE_TEST/ca.pem" >/dev/null
ninja -C "$BUILD" -j "$JOBS"
echo "== build: $SECONDS s since the start"

status=0
failed=()
# Runs one tier; a failing tier is remembered and named again at the end, after every tier ran.
tier() {
  local name="$1"; shift
  local start=$SECONDS
  echo "== $name"
  if "$@"; then
    echo "== $name: passed in $((SECONDS - start)) s"
  else
    echo "== $name: FAILED in $((SECONDS - start)) s"
    failed+=("$name")
    status=1
  fi
}

# The sanitizer builds compile while the page's tests and the real program's run (which
# spend most of their time waiting for windows and pages), at a lower priority so the
# real-window tests keep the processors they ask for. Each build's output goes to its log.
SAN="$ROOT/build-asan"
TSAN="$ROOT/build-tsan"
mkdir -p "$SAN" "$TSAN"
# One clang build under ASan+UBSan for the headless unit and integration tests and for the
# libFuzzer targets (the readers of outside bytes), reusing the page built above (the
# real-window tests need the program, which this build leaves out).
asan_build() {
  CC=clang CXX=clang++ cmake -G Ninja -S . -B "$SAN" -DCMAKE_BUILD_TYPE=Debug -DVEXARO_SANITIZE=ON -DVEXARO_FUZZ=ON \
    -DVEXARO_BUILD_PROGRAM=OFF -DVEXARO_DEVELOPER_HOSTS=ON -DVEXARO_PLATFORM_DOMAIN=vexaro.test \
    -DVEXARO_WEB_DIST="$BUILD/web-dist" -DVEXARO_WEB_SCRIPTS="$BUILD/web-scripts" >/dev/null &&
    ninja -C "$SAN" -j "$JOBS" unit_tests quicklook_unit_tests single_instance_integration_test auth_integration_test \
      translation_models_integration_test auth_keyring_test page_scripts_integration_test updater_integration_test \
      install_integration_test default_viewer_gio_test crash_safety $(cd fuzz/corpus && printf 'fuzz_%s ' *)
}
# The threaded modules' tests (task runtime, tab operations and the tabs file's writer,
# sign-in session, model downloads) under ThreadSanitizer: a build of those tests alone.
tsan_build() {
  cmake -G Ninja -S . -B "$TSAN" -DCMAKE_BUILD_TYPE=Debug -DVEXARO_TSAN=ON -DVEXARO_BUILD_PROGRAM=OFF \
    -DVEXARO_DEVELOPER_HOSTS=ON -DVEXARO_PLATFORM_DOMAIN=vexaro.test \
    -DVEXARO_WEB_DIST="$BUILD/web-dist" -DVEXARO_WEB_SCRIPTS="$BUILD/web-scripts" >/dev/null &&
    ninja -C "$TSAN" -j "$JOBS" threaded_unit_tests auth_integration_test translation_models_integration_test
}
(
  renice -n 10 -p "$BASHPID" >/dev/null
  start=$SECONDS
  for b in asan tsan; do
    rm -f "$ROOT/build-$b/build.status"
    code=0
    "${b}_build" >"$ROOT/build-$b/build.log" 2>&1 || code=$?
    echo "$code" >"$ROOT/build-$b/build.status"
  done
  echo "sanitizer builds: $((SECONDS - start)) s" >"$BUILD/sanitizer-builds.time"
) &
background_builds=$!
# A tier whose build failed shows that build's log instead of running.
built() {
  local b="$1"
  if [[ "$(cat "$ROOT/build-$b/build.status" 2>/dev/null)" == 0 ]]; then return 0; fi
  echo "the $b build failed; its log ($ROOT/build-$b/build.log) ends:"
  tail -n 60 "$ROOT/build-$b/build.log"
  return 1
}

# The strict TypeScript check of the page, its injected scripts and the player.
tier "page typecheck" bash -c 'cd web && npm run typecheck'
tier "player typecheck" bash -c 'cd player && npm run typecheck'
tier "page tests" bash -c 'cd web && npm test'
tier "page e2e" bash -c 'cd web && npm run test:e2e'
tier "player tests" bash -c 'cd player && npm test'
tier "player e2e" env PLAYER_TEST_BUNDLE="$BUILD/player" PLAYER_SHOTS="$BUILD/player-shots" bash -c 'cd player && npm run test:e2e'

tier "ctest" ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

wait "$background_builds"
cat "$BUILD/sanitizer-builds.time"

# tests/lsan.supp gives the reason for each leak report it suppresses.
asan_tier() {
  built asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$SAN" --output-on-failure -j "$JOBS" -L 'unit|integration'
}
tier "ctest under ASan+UBSan" asan_tier

# tests/tsan.supp gives the reason for each report it suppresses. The size-limit test of the
# model downloads is left out here: it sends one request at a time, and its hundred
# megabytes of bodies take a minute under the sanitizer.
tsan_tier() {
  built tsan && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp" \
    ctest --test-dir "$TSAN" --output-on-failure -j "$JOBS" -L threaded -E '^ModelStoreTest\.SizeLimitsAreExact$'
}
tier "threaded tests under TSan" tsan_tier

# Each fuzz target for ten seconds, from the ASan build.
fuzz_tier() {
  built asan && VEXARO_FUZZ_BUILD="$SAN" VEXARO_FUZZ_JOBS="$JOBS" bash scripts/fuzz.sh 10
}
tier "fuzz" fuzz_tier

if ((${#failed[@]})); then
  printf 'FAILED tiers:%s\n' "$(printf ' [%s]' "${failed[@]}")"
  free_space
  # ctest keeps the names of the tests that failed in its last run.
  for dir in "$BUILD" "$SAN" "$TSAN"; do
    if [[ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]]; then
      echo "failed in $dir:"; cat "$dir/Testing/Temporary/LastTestsFailed.log"
      # What said so, in a few lines: a long run's log is cut in the middle where it is shown.
      grep -E '^\[  FAILED  \]|^(WARNING|ERROR|SUMMARY): [A-Za-z]+Sanitizer|^    #[0-3] |Failure$|^Expected|^  Actual|Which is|error: ' \
        "$dir/Testing/Temporary/LastTest.log" 2>/dev/null | head -60
    fi
  done
else
  echo "every tier passed"
fi
exit $status
