#!/usr/bin/env bash
# The interface's own tests: its unit tests (Vitest), then the browser tests against the loopback
# test server when that has been built. Expects the interface's packages to be installed (setup.sh).
#
#   scripts/test-frontend.sh            both
#   scripts/test-frontend.sh unit       the unit tests only
#   scripts/test-frontend.sh browser    the browser tests only
#
# The browser tests serve the interface from $CAIRNOTE_STATIC_DIR when it is set (the test command
# points it at the one its C++ build just made); otherwise the interface is built into frontend/dist
# first. Several test files run at once, each with its own test servers, data folders and browser:
# $CAIRNOTE_E2E_WORKERS of them, by default three for every four cores (at least two). A browser
# drawing the interface keeps more than one core busy, so more workers than that only stretch each
# test without finishing the run sooner.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export CAIRNOTE_BUILD_DIR=${CAIRNOTE_BUILD_DIR:-$here/build}
what=${1:-all}

cd "$here/frontend"
if [[ $what == all || $what == unit ]]; then
  npx vitest run
fi
[[ $what == all || $what == browser ]] || exit 0

server=${CAIRNOTE_TESTSERVER:-$CAIRNOTE_BUILD_DIR/tests/support/cairnote-testserver}
if [[ ! -x $server ]]; then
  echo "test-frontend: $server is not built; browser tests skipped."
  exit 0
fi
[[ -n ${CAIRNOTE_STATIC_DIR:-} ]] || npm run --silent build
cores=$(nproc)
workers=${CAIRNOTE_E2E_WORKERS:-$(( cores * 3 / 4 > 2 ? cores * 3 / 4 : 2 ))}
node --test --test-concurrency="$workers" "$here"/tests/e2e/*.test.mjs
