#!/usr/bin/env bash
# Builds the interface and runs its unit tests, then the browser tests against the loopback test
# server when that has been built. Expects the interface's packages to be installed (setup.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export CAIRNOTE_BUILD_DIR=${CAIRNOTE_BUILD_DIR:-$here/build}

cd "$here/frontend"
npm run --silent build
npx vitest run

server=${CAIRNOTE_TESTSERVER:-$CAIRNOTE_BUILD_DIR/tests/support/cairnote-testserver}
if [[ ! -x $server ]]; then
  echo "test-frontend: $server is not built; browser tests skipped."
  exit 0
fi
node --test --test-concurrency=1 "$here"/tests/e2e/*.test.mjs
