#!/usr/bin/env bash
# Builds the project and runs every test: the C++ suites through ctest, the same suites again
# built with AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for a short while,
# then the interface's own tests when the interface is present.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRNOTE_BUILD_DIR:-$here/build}
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
(cd "$build" && ctest --output-on-failure -j "$(nproc)")

# The sanitizer build leaves out the desktop program and its suites: GTK and WebKit are not built
# with the sanitizers, and their own leaks and races would drown the core's. The benchmarks are
# left out as well. Unoptimised, to keep the second build short.
asan=$build-asan
cmake -S "$here" -B "$asan" -G Ninja -DCAIRNOTE_SANITIZE=ON -DCAIRNOTE_DESKTOP=OFF -DCAIRNOTE_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_C_FLAGS_DEBUG="-O0 -g1"
cmake --build "$asan"
(cd "$asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$(nproc)")

CAIRNOTE_BUILD_DIR=$build "$here/scripts/fuzz.sh" 30

if [[ -x $here/scripts/test-frontend.sh ]]; then
  "$here/scripts/test-frontend.sh"
fi
