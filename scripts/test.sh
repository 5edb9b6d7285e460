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

# One run of a suite through ctest; its JUnit report gives the counts and
# the Linux side of the table.
run_ctest() {  # NAME BUILD_DIR [CTEST_OPTION...]
  local name=$1 build_dir=$2
  shift 2
  echo "== $name suite" >&2
  local status=0
  env -u LD_LIBRARY_PATH ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" "$@" \
    --output-junit "$results/$name.xml" > "$results/$name.log" 2>&1 || status=$?
  tail -n 3 "$results/$name.log" >&2
  if [ "$status" -ne 0 ]; then
    grep -E "Failed|\*\*\*" "$results/$name.log" >&2 || true
  fi
  local passed=0 failed=1 skipped=0
  if [ -f "$results/$name.xml" ]; then
    read -r passed failed skipped < <("$root/scripts/print-results.sh" --counts "$results/$name.xml")
  fi
  # A non-zero exit with no failure counted (a crash before the report) is one.
  [ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
  echo "$name $passed $failed" >> "$results/summary"
  return 0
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

# Runs a suite that ends its output with "LABEL: N passed, M failed" and
# records those counts; a non-zero exit with no failure counted is one.
run_counted() {
  local name=$1 label=$2
  shift 2
  echo "== $name" >&2
  local status=0
  "$@" > "$results/$name.log" 2>&1 || status=$?
  tail -n 5 "$results/$name.log" >&2
  local line passed=0 failed=1
  line=$(grep -E "^$label: [0-9]+ passed, [0-9]+ failed" "$results/$name.log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    passed=$(sed -E "s/^$label: ([0-9]+) passed, ([0-9]+) failed.*/\1/" <<< "$line")
    failed=$(sed -E "s/^$label: ([0-9]+) passed, ([0-9]+) failed.*/\2/" <<< "$line")
  fi
  [ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
  echo "$name $passed $failed" >> "$results/summary"
}

# The short filter census: the flow cases, the staples and a sample of the
# rest of the bundle's filters through the built library.
run_counted census census "$root/scripts/census.sh" --no-build

run_counted windows windows "$root/scripts/test-windows.sh" --results "$results/windows-xml"
run_counted windows-host "windows host" "$root/tests/host/run-windows-host.sh"
# The release archives: what they hold, and the same bytes from a second
# build in another folder.
run_counted release release "$root/scripts/test-release.sh"
run_counted reproducible reproducible "$root/scripts/check-reproducible.sh"

echo "== robustness (fuzzing, memcheck, soak, squeeze)" >&2
status=0
"$root/scripts/robustness.sh" > "$results/robustness.log" 2>&1 || status=$?
tail -n 12 "$results/robustness.log" >&2
if [ "$status" -eq 0 ]; then
  echo "robustness 1 0" >> "$results/summary"
else
  echo "robustness 0 1" >> "$results/summary"
fi

echo
"$root/scripts/print-results.sh" "$results/linux.xml" "$results/windows-xml" | tee "$results/side-by-side.txt"

echo
printf '%-18s %8s %8s\n' suite passed failed
total_passed=0 total_failed=0
while read -r name passed failed; do
  printf '%-18s %8s %8s\n' "$name" "$passed" "$failed"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
done < "$results/summary"
echo "Logs: $results"
echo "all: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
