#!/usr/bin/env bash
# Builds the project and runs every test: the C++ suites through ctest (the desktop program's and
# the WebDriver scenarios among them), the same suites again built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets for a short while, then the interface's unit tests
# and its browser tests. At the end it prints how long each stage took, also when one failed.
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

# No debug information here: nobody reads it in a test run, and it made the build a third longer.
stage "build" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
stage "ctest" bash -c "cd '$build' && ctest --output-on-failure -j $(nproc)"

# One clang build serves the sanitizer suites and the fuzz targets.
stage "sanitizer build" env CAIRNOTE_BUILD_DIR="$build" "$here/scripts/build-sanitized.sh"
stage "sanitizer ctest" bash -c "cd '$build-asan' && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(nproc)"
# Each target gets a core of its own for 30 s on a machine of six cores or more; a smaller one
# gives each proportionally less, so the stage takes about as long everywhere (scripts/fuzz.sh runs
# them for longer).
cores=$(nproc)
stage "fuzzers" env CAIRNOTE_BUILD_DIR="$build" "$here/scripts/fuzz.sh" $((cores >= 6 ? 30 : cores * 5))

if [[ -x $here/scripts/test-frontend.sh ]]; then
  stage "interface unit tests" env CAIRNOTE_BUILD_DIR="$build" "$here/scripts/test-frontend.sh" unit
  static=()
  [[ -f $build/frontend-dist/index.html ]] && static=(CAIRNOTE_STATIC_DIR="$build/frontend-dist")
  stage "browser tests" env CAIRNOTE_BUILD_DIR="$build" "${static[@]}" "$here/scripts/test-frontend.sh" browser
fi
