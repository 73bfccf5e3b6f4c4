#!/usr/bin/env bash
# Sets up what is missing, builds the launcher in build-run/ and runs it. Extra arguments go to the
# program (files to preview, vexaro:// links). Build-time settings can be given as
# CMake cache variables in VEXARO_CMAKE_ARGS, e.g. "-DVEXARO_DEVELOPER_HOSTS=ON".
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# Files given by a relative path are the caller's: the program starts where the caller is.
CALLER_DIR="$(pwd)"
cd "$ROOT"

bash scripts/install-deps.sh
# Everything `cmake --install build-run` puts under a prefix is built (the launcher, the
# previewer, the player bundle); the tests are not.
# shellcheck disable=SC2086
cmake -G Ninja -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF ${VEXARO_CMAKE_ARGS:-} >/dev/null
ninja -C build-run
cd "$CALLER_DIR"
exec "$ROOT/build-run/vexaro-desktop" "$@"
