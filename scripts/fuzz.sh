#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan) into their own folder and runs each one for
# a while on a scratch copy of its seed corpus: 30 s each by default, as CI does.
#
#   scripts/fuzz.sh                      every target, 30 s each
#   scripts/fuzz.sh 3600 dispatcher      one target for an hour
#
# The build goes to $CAIRNOTE_BUILD_DIR/build-fuzz (build/build-fuzz by default). A crash stops
# the run, leaves the input that caused it in the scratch folder, and fails the script.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRNOTE_BUILD_DIR:-$here/build}/build-fuzz
seconds=${1:-30}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(html_to_markdown markdown_title base64 dispatcher webdav_listing sync_package)

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCAIRNOTE_FUZZ=ON -DCAIRNOTE_DESKTOP=OFF -DCAIRNOTE_TESTS=OFF -DCAIRNOTE_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/%/_fuzz}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/cairnote-fuzz-XXXXXX")
failed=0
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  echo "fuzz: $target for ${seconds}s"
  if ! "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$scratch/$target-" "$scratch/$target" "$here/tests/fuzz/corpus/$target" \
      >"$scratch/$target.log" 2>&1; then
    failed=1
    echo "fuzz: $target FAILED; the input and the log are in $scratch"
    grep -E "ERROR|SUMMARY|Test unit written" "$scratch/$target.log" || tail -n 20 "$scratch/$target.log"
  else
    grep -E "stat::number_of_executed_units" "$scratch/$target.log" || true
  fi
done
((failed)) || rm -rf "$scratch"
exit "$failed"
