#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan; scripts/build-sanitized.sh) and runs each one
# for a while on a scratch copy of its seed corpus: 30 s each by default, as CI does. As many
# targets run at once as the machine has cores ($CAIRNOTE_FUZZ_JOBS to choose), so each still gets a
# core of its own for its whole time.
#
#   scripts/fuzz.sh                      every target, 30 s each
#   scripts/fuzz.sh 3600 dispatcher      one target for an hour
#
# The build goes to $CAIRNOTE_BUILD_DIR-asan (build-asan by default), the one the sanitizer suites
# use. A crash fails the script and leaves the input that caused it in the scratch folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRNOTE_BUILD_DIR:-$here/build}-asan
seconds=${1:-30}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(html_to_markdown markdown_title base64 dispatcher webdav_listing sync_package)
jobs=${CAIRNOTE_FUZZ_JOBS:-$(nproc)}

"$here/scripts/build-sanitized.sh" "${targets[@]/%/_fuzz}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/cairnote-fuzz-XXXXXX")

run_target() {
  local target=$1
  mkdir -p "$scratch/$target"
  "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$scratch/$target-" "$scratch/$target" "$here/tests/fuzz/corpus/$target" \
    >"$scratch/$target.log" 2>&1
}

report() {
  local target=$1 status=$2
  if ((status)); then
    echo "fuzz: $target FAILED; the input and the log are in $scratch"
    grep -E "ERROR|SUMMARY|Test unit written" "$scratch/$target.log" || tail -n 20 "$scratch/$target.log"
    return 1
  fi
  echo "fuzz: $target for ${seconds}s: $(grep -oE "stat::number_of_executed_units: *[0-9]+" "$scratch/$target.log" || echo "no stats")"
}

failed=0
running=()
for target in "${targets[@]}"; do
  if ((${#running[@]} >= jobs)); then
    wait "${running[0]%%:*}" && status=0 || status=$?
    report "${running[0]#*:}" "$status" || failed=1
    running=("${running[@]:1}")
  fi
  run_target "$target" &
  running+=("$!:$target")
done
for entry in "${running[@]}"; do
  wait "${entry%%:*}" && status=0 || status=$?
  report "${entry#*:}" "$status" || failed=1
done
((failed)) || rm -rf "$scratch"
exit "$failed"
