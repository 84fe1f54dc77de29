#!/usr/bin/env bash
# Builds the desktop program and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRNOTE_BUILD_DIR:-$here/build}
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
if [[ -x $build/cairnote ]]; then
  exec "$build/cairnote" "$@"
fi
echo "The desktop program is not part of this build yet; the core library and its tests are." >&2
exit 1
