#!/usr/bin/env bash
# Runs the program on this machine against the loopback fakes the tests use, so that a
# person can sign in and see every screen without the platform's servers:
#   - the sign-in authority and platform API (tests/integration/fake_authority_server),
#     on 127.0.0.1:47890; it signs in "Ada Lovelace" (ada@example.test) at once, with no
#     password: "Continue in browser" comes straight back signed in;
#   - the product pages, one small page per launcher product, on a loopback port;
#   - the translation-model store (HTTPS, a throwaway test CA) on 127.0.0.1:47897;
#   - the update feed (HTTPS, the test CA of scripts/make-update-test-keys.sh) on
#     127.0.0.1:47891, offering the next version to a per-user install of the program.
#
#   scripts/demo.sh [--build DIR]
#
# The build (build-demo/ unless --build names another) is configured as scripts/test.sh
# configures its build: every outside service pointed at those loopback ports. It is built
# when something is missing or out of date. The program runs on its own session bus with
# a throwaway keyring and in a scratch home, so nothing of yours is read or changed; a
# stand-in for the web browser answers the sign-in. Ctrl-C stops everything it started.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build-demo"
while (($#)); do
  case "$1" in
    --build) BUILD="$(cd "$2" 2>/dev/null && pwd || echo "$2")"; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
if [[ -z "${DISPLAY:-}" ]]; then
  echo "no DISPLAY: run this in a desktop session (or under Xvfb with a window manager)" >&2
  exit 2
fi
for port in 47890 47891 47897; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "127.0.0.1:$port is in use (a test run or another demo?): stop it first" >&2
    exit 2
  fi
done

UPDATE_TEST="$BUILD/update-test"
bash "$ROOT/scripts/make-update-test-keys.sh" "$UPDATE_TEST"
cmake -G Ninja -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXARO_DEVELOPER_HOSTS=ON \
  -DVEXARO_PLATFORM_DOMAIN=vexaro.test -DVEXARO_SIGN_IN_ORIGIN=http://127.0.0.1:47890 \
  -DVEXARO_API_BASE=http://127.0.0.1:47890 -DVEXARO_WEBSITE_BASE=http://127.0.0.1:47890 \
  -DVEXARO_MODEL_STORE_HOST=127.0.0.1:47897 -DVEXARO_MODEL_STORE_TEST_CA="$BUILD/model-store-test-ca.pem" \
  -DVEXARO_UPDATE_CDN_HOST=127.0.0.1:47891 -DVEXARO_UPDATE_PUBKEY="$(cat "$UPDATE_TEST/pubkey.b64")" \
  -DVEXARO_UPDATE_CA_FILE="$UPDATE_TEST/ca.pem" >/dev/null
ninja -C "$BUILD" -j "${VEXARO_DEMO_JOBS:-$(nproc)}" vexaro-desktop fake_authority_server

# A private session bus with gnome-keyring on it, as the sign-in tests run; the scratch
# directories go when the demo ends.
exec "$ROOT/tests/integration/run_with_session_bus.sh" with-keyring \
  env DISPLAY="$DISPLAY" VEXARO_DEMO_BUILD="$BUILD" node "$ROOT/scripts/demo.mjs"
