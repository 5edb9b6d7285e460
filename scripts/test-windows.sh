#!/usr/bin/env bash
# Runs the 32-bit Windows suite under Wine against dist/win32/ostrel.dll and
# dist/win32/lostrel-4/, the way a Windows player loads them: ctest in the
# win32 tree, whose entries run through scripts/wine-run.sh (the tree's
# CMAKE_CROSSCOMPILING_EMULATOR). Builds first when dist/win32 or build/win32
# is missing, and brings the tests up to date.
# Usage: scripts/test-windows.sh [--results DIR] [--gtest_filter=PATTERN] [CTEST_OPTION...]
#   --results DIR          where the suite's JUnit report goes, as
#                          DIR/windows.xml, with its log (default
#                          build/win32/test-results)
#   --gtest_filter=PATTERN the cases to run ('*Tempo*', 'Suite.*:-*Slow*'):
#                          GTEST_FILTER for the programs, and ctest -R/-E in a
#                          tree configured with OSTREL_WIN32_TEST_PER_CASE=ON
#   CTEST_OPTION           passed to ctest, e.g. -R blackbox or -j2
# The last line is "windows: N passed, M failed"; exits non-zero on any failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build/win32"
dist="$root/dist/win32"
results="$build_dir/test-results"
ctest_options=()

# A gtest filter's patterns ('*' any run, '?' one character, ':' between
# patterns, '-' before the excluded ones) as one anchored regular expression.
filter_regex() {
  local patterns=$1 alternatives=() pattern regex
  IFS=: read -r -a list <<< "$patterns"
  for pattern in "${list[@]}"; do
    [ -n "$pattern" ] || continue
    regex=$(sed -e 's/[][\.^$+(){}|]/\\&/g' -e 's/\*/.*/g' -e 's/?/./g' <<< "$pattern")
    alternatives+=("$regex")
  done
  local IFS='|'
  echo "^(${alternatives[*]})\$"
}

while [ $# -gt 0 ]; do
  case "$1" in
    --results) results=${2:?--results needs a folder}; shift 2 ;;
    --gtest_filter=*)
      filter=${1#--gtest_filter=}
      positive=${filter%%-*} negative=""
      [[ "$filter" != *-* ]] || negative=${filter#*-}
      export GTEST_FILTER=$filter
      if grep -qs '^OSTREL_WIN32_TEST_PER_CASE:BOOL=ON' "$build_dir/CMakeCache.txt"; then
        [ -z "$positive" ] || ctest_options+=(-R "$(filter_regex "$positive")")
        [ -z "$negative" ] || ctest_options+=(-E "$(filter_regex "$negative")")
      else
        # The gtest programs only, as the filter is theirs.
        ctest_options+=(-R '^ostrel_[a-z]+_tests$')
      fi
      shift ;;
    --gtest_*) echo "test-windows: only --gtest_filter is understood, not $1" >&2; exit 2 ;;
    *) ctest_options+=("$1"); shift ;;
  esac
done

for tool in wine wineboot winepath wineserver cmake ctest; do
  command -v "$tool" > /dev/null ||
    { echo "test-windows: $tool not found; scripts/install-deps.sh installs it" >&2; exit 1; }
done

if [ ! -f "$dist/ostrel.dll" ] || [ ! -d "$dist/lostrel-4" ] || [ ! -f "$build_dir/build.ninja" ]; then
  "$root/scripts/build.sh" >&2
fi
cmake --build "$build_dir" >&2

. "$root/scripts/wine-prefix.sh"
use_wine_prefix test-windows

# The prefix's Temp is shared with every other run on the machine: the tests
# make their layouts in a folder of this tree's own, cleared of what a crashed
# run left there.
test_temp="$build_dir/test-temp"
rm -rf "$test_temp"
mkdir -p "$test_temp"

# The programs' own folder is one the DLL search looks in.
for dll in "$dist"/lostrel-4/*.dll; do
  name=$(basename "$dll")
  if [ -e "$build_dir/tests/$name" ]; then
    echo "test-windows: $build_dir/tests/$name would let Windows find FFmpeg beside the tests; remove it" >&2
    exit 1
  fi
done

# wine-run.sh hands it on as the Windows path.
export OSTREL_TEST_TEMP="$test_temp"

mkdir -p "$results"
results=$(cd "$results" && pwd)
# Each program writes its gtest report into the tree (GTEST_OUTPUT), and
# ctest's report holds the other entries (the host's cases, the layout):
# one report of both, without the programs' own entries, is
# $results/windows.xml.
tree_results="$build_dir/test-reports"
mkdir -p "$tree_results"
programs=(ostrel_allocation_tests ostrel_blackbox_tests ostrel_unit_tests ostrel_windows_tests)
# The programs' reports that earlier versions of this script left in DIR.
rm -f "$tree_results"/*.xml "$results/windows.xml"
for program in "${programs[@]}"; do rm -f "$results/$program.xml"; done
started=$SECONDS
status=0
# A hung program must not hold CI: each entry has a timeout of its own.
"$root/scripts/suite-junit.py" windows "$results/windows.xml" "$results/windows.log" --junit "$tree_results" \
  ${programs[@]/#/--drop=} -- \
  ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --output-junit "$tree_results/ctest.xml" \
  ${ctest_options[@]+"${ctest_options[@]}"} || status=$?
grep -v -E '^\[ +(RUN|OK) +\]' "$results/windows.log" | tail -n 40

passed=0 failed=0 skipped=0
read -r passed failed skipped < <("$root/scripts/print-results.sh" --counts "$results/windows.xml")
note=""
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  # Ended without a failing test to show for it: a crash or a broken start.
  failed=1 note=" (ctest exited with status $status before a report named a failure)"
fi
echo "reports: $results (in $((SECONDS - started)) s)"
echo "windows: $passed passed, $failed failed$([ "$skipped" -eq 0 ] || echo ", $skipped skipped")$note"
[ "$failed" -eq 0 ]
