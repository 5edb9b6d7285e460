#!/usr/bin/env bash
# The test command: installs what is missing, builds both bundles and runs
# every suite — Linux, Linux under AddressSanitizer and UBSan, Windows under
# Wine, the release archives and their reproducibility, and the robustness
# checks — then prints the results side by side.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
results="$root/build/results"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
rm -rf "$results"
mkdir -p "$results"

# Each suite writes one JUnit report, $results/NAME.xml
# (scripts/suite-junit.py), its output in $results/NAME.log; the summary at
# the end reads the reports alone. A suite that ends with a non-zero status
# and no failing case has a failed case of its own.
run_suite() {  # NAME [SUITE-JUNIT OPTION...] -- COMMAND...
  local name=$1
  shift
  echo "== $name" >&2
  local status=0
  "$root/scripts/suite-junit.py" "$name" "$results/$name.xml" "$results/$name.log" "$@" || status=$?
  tail -n 3 "$results/$name.log" >&2
  if [ "$status" -ne 0 ]; then
    grep -E "Failed|FAILED|FAIL |FINDING|\*\*\*" "$results/$name.log" | head -n 40 >&2 || true
  fi
  return 0
}

# A suite run by ctest writes ctest's JUnit report, taken as it is.
run_ctest() {  # NAME BUILD_DIR [CTEST_OPTION...]
  local name=$1 build_dir=$2
  shift 2
  mkdir -p "$results/junit"
  rm -f "$results/junit/$name.xml"
  run_suite "$name" --junit "$results/junit/$name.xml" -- \
    env -u LD_LIBRARY_PATH ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" "$@" \
    --output-junit "$results/junit/$name.xml"
}

# The soak runs with the robustness checks below.
run_ctest linux "$root/build/linux-x86_64" -LE soak

prefix=$("$root/scripts/build-ffmpeg.sh" linux-x86_64)
sanitize_dir="$root/build/linux-x86_64-sanitize"
cmake --preset linux-x86_64-sanitize -DOSTREL_FFMPEG_PREFIX="$prefix" \
  -DOSTREL_CODEC_FOLDER="$root/dist/linux-x86_64/lostrel-4" \
  -DOSTREL_STOCK_CODEC_FOLDER="$root/build/linux-x86_64-stock-ffmpeg" > "$results/sanitize-configure.log"
cmake --build "$sanitize_dir" -j"$jobs" > "$results/sanitize-build.log"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest linux-sanitizers "$sanitize_dir"

# The short filter census: the flow cases, the staples and a sample of the
# rest of the bundle's filters through the built library.
run_suite census --pass '^PASS (.+?): ' --fail '^FAIL (.+?): ' -- "$root/scripts/census.sh" --no-build

# The win32 suite (its programs and the ostrel-host cases) under Wine.
rm -rf "$results/windows-xml"
run_suite windows --junit "$results/windows-xml" -- "$root/scripts/test-windows.sh" --results "$results/windows-xml"
# The release archives: what they hold, and the same bytes from a second
# build in another folder.
run_suite release --pass '^(.+) \.\.\. ok$' --fail '^(.+) \.\.\. (FAIL|ERROR)$' --skip '^(.+) \.\.\. skipped' \
  -- "$root/scripts/test-release.sh"
run_suite reproducible --pass '^ok: (.+?) is the same' --fail '^FAILED: (.+?) differs' \
  -- "$root/scripts/check-reproducible.sh"

# Fuzzing, memcheck, soak, squeeze and tempo: a case per summary line.
run_suite robustness --pass '^robustness: (.+): ok$' --fail '^robustness: (.+): FINDING' \
  --skip '^robustness: (.+): skipped$' -- "$root/scripts/robustness.sh"

echo
"$root/scripts/print-results.sh" "$results/linux.xml" "$results/windows.xml" | tee "$results/side-by-side.txt"

echo
echo "Logs: $results"
"$root/scripts/print-results.sh" --summary "$results" linux linux-sanitizers census windows \
  release reproducible robustness
