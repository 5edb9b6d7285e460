#!/usr/bin/env bash
# Builds the library and the benchmarks in Release (build/bench) and runs
# them: a table of medians and ratios on standard output (also kept in
# build/bench/table.md), Google Benchmark's JSON in build/bench/results.json
# and the table's figures and verdicts in build/bench/summary.json.
# Usage: scripts/bench.sh [Google Benchmark flags, e.g. --benchmark_filter=audio]
# OSTREL_BENCH_REPETITIONS (default 11) and OSTREL_BENCH_MIN_TIME (seconds per
# repetition, default 0.1) trade run time for steadier medians.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build/bench"
repetitions=${OSTREL_BENCH_REPETITIONS:-11}
min_time=${OSTREL_BENCH_MIN_TIME:-0.1}

prefix=$("$root/scripts/build-ffmpeg.sh" linux-x86_64)
mkdir -p "$build_dir"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DOSTREL_FFMPEG_PREFIX="$prefix" -DOSTREL_BUILD_BENCH=ON \
  -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_HOST=OFF > "$build_dir/configure.log" 2>&1 ||
  { cat "$build_dir/configure.log" >&2; exit 1; }
cmake --build "$build_dir" -j"$(nproc)" >&2

# Repetitions of all rows are shuffled together, so that a library row and
# its baseline see the same spells of machine load.
"$build_dir/bench/ostrel_bench" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_repetitions="$repetitions" \
  --benchmark_min_time="$min_time" \
  --benchmark_out="$build_dir/results.json" --benchmark_out_format=json \
  --summary_out="$build_dir/summary.json" \
  "$@" | tee "$build_dir/table.md"
