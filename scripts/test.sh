#!/usr/bin/env bash
# Builds the project and runs every test: the C++ suites through ctest, the same suites again
# built with AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for a short while,
# then the interface's own tests when the interface is present. At the end it prints how long
# each stage took, also when a stage failed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRNOTE_BUILD_DIR:-$here/build}

stage_names=()
stage_seconds=()
stage_results=()
run_started=$SECONDS

print_stages() {
  local status=$?
  ((${#stage_names[@]})) || return "$status"
  echo
  echo "test: stages (wall-clock seconds)"
  local i
  for i in "${!stage_names[@]}"; do
    printf '  %-28s %6d s  %s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "${stage_results[$i]}"
  done
  printf '  %-28s %6d s\n' "total" "$((SECONDS - run_started))"
  return "$status"
}
trap print_stages EXIT

# stage NAME COMMAND...: runs the command, noting its time and result.
stage() {
  local name=$1 started=$SECONDS status=0
  shift
  echo "test: -- $name"
  "$@" || status=$?
  stage_names+=("$name")
  stage_seconds+=($((SECONDS - started)))
  if ((status)); then stage_results+=("FAILED ($status)"); else stage_results+=(ok); fi
  return "$status"
}

stage "set-up" "$here/scripts/setup.sh"
stage "build" "$here/scripts/build.sh"
stage "ctest" bash -c "cd '$build' && ctest --output-on-failure -j $(nproc)"

# The sanitizer build leaves out the desktop program and its suites: GTK and WebKit are not built
# with the sanitizers, and their own leaks and races would drown the core's. The benchmarks are
# left out as well. Unoptimised, to keep the second build short.
asan=$build-asan
stage "sanitizer build" bash -c "cmake -S '$here' -B '$asan' -G Ninja -DCAIRNOTE_SANITIZE=ON -DCAIRNOTE_DESKTOP=OFF \
  -DCAIRNOTE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG='-O0 -g1' -DCMAKE_C_FLAGS_DEBUG='-O0 -g1' \
  && cmake --build '$asan'"
stage "sanitizer ctest" bash -c "cd '$asan' && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(nproc)"

stage "fuzz build and runs" env CAIRNOTE_BUILD_DIR="$build" "$here/scripts/fuzz.sh" 30

if [[ -x $here/scripts/test-frontend.sh ]]; then
  stage "interface" "$here/scripts/test-frontend.sh"
fi
