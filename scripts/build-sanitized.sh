#!/usr/bin/env bash
# Configures and builds the clang 16 build with AddressSanitizer and UndefinedBehaviorSanitizer
# into $CAIRNOTE_BUILD_DIR-asan (build-asan by default): the core's suites, the test server and the
# libFuzzer targets, all from one set of objects. The desktop program and the benchmarks are left
# out: GTK and WebKit are not built with the sanitizers, and their own leaks and races would drown
# the core's. Arguments name the targets to build; without any, everything.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRNOTE_BUILD_DIR:-$here/build}-asan
flags="-O1 -gline-tables-only"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCAIRNOTE_SANITIZE=ON -DCAIRNOTE_FUZZ=ON -DCAIRNOTE_DESKTOP=OFF -DCAIRNOTE_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$flags" -DCMAKE_C_FLAGS_DEBUG="$flags" >/dev/null
if (($#)); then
  cmake --build "$build" --target "$@"
else
  cmake --build "$build"
fi
