#!/usr/bin/env bash
# Runs the 32-bit Windows test programs under Wine against dist/win32/ostrel.dll
# and dist/win32/lostrel-4/, the way a Windows player loads them. Builds first
# when dist/win32 or build/win32 is missing, and brings the tests up to date.
# Usage: scripts/test-windows.sh [--results DIR] [GTEST_OPTION...]
#   --results DIR   where the gtest XML reports go (default build/win32/test-results)
#   GTEST_OPTION    passed to every program, e.g. --gtest_filter='*Tempo*'
# The last line is "windows: N passed, M failed"; exits non-zero on any failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build/win32"
dist="$root/dist/win32"
results="$build_dir/test-results"
gtest_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --results) results=${2:?--results needs a folder}; shift 2 ;;
    *) gtest_options+=("$1"); shift ;;
  esac
done

for tool in wine wineboot winepath wineserver cmake; do
  command -v "$tool" > /dev/null ||
    { echo "test-windows: $tool not found; scripts/install-deps.sh installs it" >&2; exit 1; }
done

if [ ! -f "$dist/ostrel.dll" ] || [ ! -d "$dist/lostrel-4" ] || [ ! -f "$build_dir/build.ninja" ]; then
  "$root/scripts/build.sh" >&2
fi
cmake --build "$build_dir" >&2
# The programs load dist's copy, which build.sh takes from the build folder
# and strips; a DLL built since is taken and stripped the same way.
if [ "$build_dir/src/ostrel.dll" -nt "$dist/ostrel.dll.debug" ]; then
  cp "$build_dir/src/ostrel.dll" "$dist/ostrel.dll"
  "$root/scripts/strip-for-dist.sh" win32 "$dist" ostrel.dll
fi

. "$root/scripts/wine-prefix.sh"
use_wine_prefix test-windows

# The prefix's Temp is shared with every other run on the machine: the tests
# make their layouts in a folder of this tree's own, cleared of what a crashed
# run left there.
test_temp="$build_dir/test-temp"
rm -rf "$test_temp"
mkdir -p "$test_temp"

bundle=()
for dll in "$dist"/lostrel-4/*.dll; do bundle+=("$(basename "$dll")"); done
for name in "${bundle[@]}"; do
  if [ -e "$build_dir/tests/$name" ]; then
    echo "test-windows: $build_dir/tests/$name would let Windows find FFmpeg beside the tests; remove it" >&2
    exit 1
  fi
done

export OSTREL_LIBRARY OSTREL_CODEC_FOLDER OSTREL_STOCK_CODEC_FOLDER
OSTREL_LIBRARY=$(winepath -w "$dist/ostrel.dll")
OSTREL_CODEC_FOLDER=$(winepath -w "$dist/lostrel-4")
OSTREL_STOCK_CODEC_FOLDER=$(winepath -w "$root/build/win32-stock-ffmpeg")
export OSTREL_TEST_TEMP
OSTREL_TEST_TEMP=$(winepath -w "$test_temp")

mkdir -p "$results"
results=$(cd "$results" && pwd)
# The current folder is one the DLL search looks in: make it one without DLLs.
cd "$results"
passed=0 failed=0 skipped=0
for program in ostrel_blackbox_tests ostrel_unit_tests ostrel_allocation_tests ostrel_windows_tests; do
  exe="$build_dir/tests/$program.exe"
  report="$results/$program.xml"
  log="$results/$program.log"
  rm -f "$report"
  started=$SECONDS
  status=0
  # A hung program must not hold CI: the slowest takes under a minute.
  timeout --kill-after=10 900 wine "$exe" --gtest_output="xml:$(winepath -w "$report")" "${gtest_options[@]}" \
    > "$log" 2>&1 < /dev/null || status=$?
  if [ -f "$report" ]; then
    read -r p f s < <("$root/scripts/print-results.sh" --counts "$report")
  else
    p=0 f=0 s=0
  fi
  note=""
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
    # Ended without a failing test to show for it: a crash or a broken start.
    f=1 note=" (exited with status $status before reporting a failure)"
  fi
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  echo "$program.exe: $p passed, $f failed$([ "$s" -eq 0 ] || echo ", $s skipped")$note in $((SECONDS - started)) s"
  if [ "$f" -ne 0 ]; then
    tr -d '\r' < "$log" | grep -v -E '^\[ +(RUN|OK) +\]' | sed 's/^/  | /'
  fi
done
wineserver -w

echo "reports: $results"
echo "windows: $passed passed, $failed failed$([ "$skipped" -eq 0 ] || echo ", $skipped skipped")"
[ "$failed" -eq 0 ]
