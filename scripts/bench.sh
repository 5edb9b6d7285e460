#!/usr/bin/env bash
# Builds the library and the benchmarks in Release for Linux (build/bench) and
# for 32-bit Windows (build/bench-win32), and runs them: the Linux program
# drives the Windows harness under Wine, so the rows of both platforms are
# measured in one run. A table of medians and ratios goes to standard output
# (also kept in build/bench/table.md), Google Benchmark's JSON to
# build/bench/results.json, the table's figures and verdicts to
# build/bench/summary.json, and the heap allocations per steady-state call
# to build/bench/allocations.json (appended to the table).
# Usage: scripts/bench.sh [Google Benchmark flags, e.g. --benchmark_filter=audio]
# OSTREL_BENCH_REPETITIONS (default 11) and OSTREL_BENCH_MIN_TIME (seconds per
# repetition, default 0.1) trade run time for steadier medians;
# OSTREL_BENCH_WIN32=0 leaves the Windows side out.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build/bench"
win32_dir="$root/build/bench-win32"
repetitions=${OSTREL_BENCH_REPETITIONS:-11}
min_time=${OSTREL_BENCH_MIN_TIME:-0.1}
with_win32=${OSTREL_BENCH_WIN32:-1}

configure() {  # preset (CMakePresets.json, its tree build/PRESET), FFmpeg prefix
  local dir="$root/build/$1" preset=$1 prefix=$2
  mkdir -p "$dir"
  (cd "$root" && cmake --preset "$preset" -DOSTREL_FFMPEG_PREFIX="$prefix") > "$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; exit 1; }
  cmake --build "$dir" -j"$(nproc)" >&2
}

configure bench "$("$root/scripts/build-ffmpeg.sh" linux-x86_64)"

harness_flag=()
if [ "$with_win32" != 0 ]; then
  for tool in wine wineboot wineserver i686-w64-mingw32-g++-posix; do
    command -v "$tool" > /dev/null ||
      { echo "bench: $tool not found; scripts/install-deps.sh installs it (OSTREL_BENCH_WIN32=0 skips the Windows side)" >&2; exit 1; }
  done
  configure bench-win32 "$("$root/scripts/build-ffmpeg.sh" win32)"
  harness="$win32_dir/bench/layout/lostrel-4/ostrel_bench_win32.exe"

  # The 32-bit prefix the Windows tests use.
  . "$root/scripts/wine-prefix.sh"
  use_wine_prefix bench
  harness_flag=(--win32_harness="$harness")
fi

started=$SECONDS
# Repetitions of all rows are shuffled together, so that a library row and
# its baseline see the same spells of machine load.
"$build_dir/bench/ostrel_bench" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_repetitions="$repetitions" \
  --benchmark_min_time="$min_time" \
  --benchmark_out="$build_dir/results.json" --benchmark_out_format=json \
  --summary_out="$build_dir/summary.json" \
  "${harness_flag[@]}" "$@" | tee "$build_dir/table.md"
"$build_dir/bench/ostrel_bench_allocations" --json="$build_dir/allocations.json" "${harness_flag[@]}" | tee -a "$build_dir/table.md"
echo "bench: measured in $((SECONDS - started)) s" >&2
