#!/usr/bin/env bash
# Runs the black-box suite and the unit tests of a normal Linux build under
# valgrind memcheck: no invalid read or write, no use of an uninitialised
# value, no definitely or indirectly lost byte; and the cases that run graphs
# on several threads at once under helgrind: no data race. Exits 1 on any
# finding.
#
# Usage: tests/memcheck/run_memcheck.sh [BUILD_DIR]   (default build/linux-x86_64)
# Environment:
#   MEMCHECK_ALL=1        also run the two half-hour tempo tests (about 9 more
#                         minutes under valgrind; they push ~80000 blocks and the
#                         soak covers long runs natively)
#   MEMCHECK_LOG_DIR=DIR  where the valgrind logs go (default build/memcheck)
#   MEMCHECK_FLAGS=...    extra valgrind flags, e.g. --track-origins=yes
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-"$root/build/linux-x86_64"}
log_dir=${MEMCHECK_LOG_DIR:-"$root/build/memcheck"}
suppressions="$root/tests/memcheck/ostrel.supp"
blackbox="$build_dir/tests/ostrel_blackbox_tests"
unit="$build_dir/tests/ostrel_unit_tests"
mkdir -p "$log_dir"

for binary in "$blackbox" "$unit"; do
  [ -x "$binary" ] || { echo "memcheck: $binary is missing (build $build_dir first)" >&2; exit 2; }
done

# Debian's /usr/bin/valgrind is a script that puts /usr/lib/debug on
# LD_LIBRARY_PATH, which the loader tests rightly refuse: call the real binary.
valgrind_bin=$(command -v valgrind) || { echo "memcheck: valgrind is not installed" >&2; exit 2; }
if [ -x "$valgrind_bin.bin" ]; then valgrind_bin="$valgrind_bin.bin"; fi

# The suite unloads its copies of the library and of FFmpeg before exit;
# --keep-debuginfo keeps their frames readable in the reports.
# valgrind runs one thread at a time, and by default the thread that gives up
# its turn may take it straight back: a thread that waits for another to
# leave the call gate, yielding, can then keep it from ever running (seen on
# two processors: InitOstrel and UninitOstrel on two threads ran for over 15
# minutes, 3 s with fair scheduling). Turns are taken in order.
fair=(--fair-sched=yes)
common=(--tool=memcheck --error-exitcode=99 --keep-debuginfo=yes --num-callers=40 "${fair[@]}"
        --suppressions="$suppressions" ${MEMCHECK_FLAGS:-})
leaks=(--leak-check=full --show-leak-kinds=definite,indirect
       --errors-for-leak-kinds=definite,indirect)

# The tests that abandon graphs on purpose: contexts that still hold graphs
# of a load whose libraries are released, which nothing can free any more.
abandons="Loader/CallsWithoutRuntime.ReturnZeroAndTouchNothing/UninitialisedHoldingGraphs:CodecRuntime.ContextsOutliveAReloadAtAnotherAddress:CodecRuntime.UnlistedContextDropsTheGraphsOfAnEarlierLoadItself"
long="*OverHalfAnHour"
# Graph builds on two threads right after InitOstrel; InitOstrel and
# UninitOstrel overlapping calls on other threads.
threaded="CodecRuntime.FirstScaleGraphsOnTwoThreadsAtOnce:*Overlap*.*"
# Releases and loads while another thread calls: memcheck's reading of the
# libraries' debug information stops on an assertion of its own there
# (truncate_DebugInfoMapping_overlaps): first seen with two changers (2 runs
# of 4), then with one, every time the overlap cases run first in a process
# and in one shard of eight after other cases, with or without
# --keep-debuginfo. So they run under helgrind only, and for memory errors
# and leaks in the sanitizer suite.
overlapping="*Overlap*.*:OverlappingChanges.*"
excluded="$abandons:$overlapping"
[ "${MEMCHECK_ALL:-0}" = 1 ] || excluded="$excluded:$long"

total_cases=0 failed=0
# Runs valgrind with the given arguments into $log_dir/NAME.log and keeps its
# exit status beside it; report reads both.
launch() {
  local name=$1
  shift
  local status=0
  env -u LD_LIBRARY_PATH GLIBCXX_FORCE_NEW=1 "$valgrind_bin" "$@" > "$log_dir/$name.log" 2>&1 || status=$?
  echo "$status" > "$log_dir/$name.status"
}

report() {
  local name=$1 leak_checked=$2
  local log="$log_dir/$name.log"
  local status
  status=$(cat "$log_dir/$name.status")
  local cases errors definite indirect
  cases=$(grep -oE '^\[  PASSED  \] [0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  errors=$(grep -oE 'ERROR SUMMARY: [0-9,]+ errors' "$log" | tail -n 1 | grep -oE '[0-9,]+' || echo "?")
  definite=$(grep -oE 'definitely lost: [0-9,]+ bytes' "$log" | grep -oE '[0-9,]+' || echo 0)
  indirect=$(grep -oE 'indirectly lost: [0-9,]+ bytes' "$log" | grep -oE '[0-9,]+' || echo 0)
  if grep -q 'All heap blocks were freed' "$log"; then definite=0 indirect=0; fi
  local lost="$definite bytes definitely and $indirect indirectly lost"
  [ "$leak_checked" = yes ] || lost="leaks not checked"
  echo "memcheck: $name: $cases cases passed, $errors valgrind errors, $lost (log $log)"
  total_cases=$((total_cases + cases))
  if [ "$status" -ne 0 ] || grep -q '^\[  FAILED  \]' "$log"; then
    failed=1
    echo "memcheck: $name FAILED (exit $status):" >&2
    grep -E '^\[  FAILED  \]|^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|Source and|Argument|Possible data race|Lock order|.*are (definitely|indirectly) lost)' \
      "$log" | head -n 40 >&2 || true
  fi
}

# valgrind runs one thread at a time: the black-box suite goes in shards, one
# process each, on every processor (at most 8).
shards=$(nproc)
[ "$shards" -le 8 ] || shards=8
for ((shard = 0; shard < shards; ++shard)); do
  (
    export GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard
    launch "blackbox-$shard" "${common[@]}" "${leaks[@]}" "$blackbox" --gtest_filter="-$excluded"
  ) &
done
launch blackbox-abandoned-graphs "${common[@]}" --leak-check=no "$blackbox" --gtest_filter="$abandons" &
launch unit "${common[@]}" "${leaks[@]}" "$unit" &
wait
launch blackbox-threads --tool=helgrind --error-exitcode=99 --keep-debuginfo=yes --num-callers=40 "${fair[@]}" \
  --suppressions="$root/tests/memcheck/helgrind.supp" ${MEMCHECK_FLAGS:-} "$blackbox" --gtest_filter="$threaded"
for ((shard = 0; shard < shards; ++shard)); do report "blackbox-$shard" yes; done
report blackbox-abandoned-graphs no
report unit yes
report blackbox-threads no

if [ "$failed" -ne 0 ]; then
  echo "memcheck: FAIL ($total_cases cases)"
  exit 1
fi
echo "memcheck: PASS, $total_cases cases without an invalid access, an uninitialised use, a lost byte or a data race"
[ "${MEMCHECK_ALL:-0}" = 1 ] || echo "memcheck: not run (MEMCHECK_ALL=1 runs them): $long"
