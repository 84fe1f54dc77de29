#!/usr/bin/env bash
# Builds the project and runs every test: the C++ suites through ctest, then the interface's
# own tests when the interface is present.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRNOTE_BUILD_DIR:-$here/build}
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
(cd "$build" && ctest --output-on-failure -j "$(nproc)")
if [[ -x $here/scripts/test-frontend.sh ]]; then
  "$here/scripts/test-frontend.sh"
fi
