#!/usr/bin/env bash
# Robustness checks, one after another so that two cores are enough:
#   1. the libFuzzer targets in fuzz/, built against an AddressSanitizer and
#      UBSan build of the library's sources, each for a bounded time;
#   2. the black-box suite and the unit tests under valgrind memcheck;
#   3. the soak: a player's call pattern against the shipped library;
#   4. the squeeze: census cases with the address space squeezed to a few
#      MiB above what the process holds (Linux: each run a child process
#      under RLIMIT_AS, tools/census; then the same cases in one process per
#      platform, tests/squeeze, on Linux and on the win32 DLL under Wine);
#   5. the tempo campaign: random tempo schedules (tempi over 50-10000 %,
#      steps every 1-20 blocks, random block lengths, channels, formats and
#      rates, every other stream partly under a squeeze) through the built
#      library, tests/tempo, on Linux and on the win32 DLL under Wine.
# Fails on any crash, sanitizer report, leak, memcheck error, result outside
# the interface or resident-set growth; each part prints what it covered.
#
# Environment:
#   FUZZ_RUNS=20000      executions per fuzz target; with the fixed seed and
#                        the committed corpus the same inputs every time, so a
#                        run that passed once passes again (0: run by time)
#   FUZZ_TEMPO_RUNS=1000 the same for tempo_schedule, whose inputs make up to
#                        400 calls each (about 26 executions a second)
#   FUZZ_SECONDS=60      seconds per fuzz target when FUZZ_RUNS=0, and the
#                        cap on a run by count otherwise (five times this)
#   FUZZ_SEED=1          libFuzzer's seed; a fixed one repeats the same run
#                        (0: a new seed every run, for exploring)
#   FUZZ_TARGETS="..."   which targets (default: all five)
#   SOAK_SECONDS=60      length of the soak (SOAK_SECONDS=1800 for a long one)
#   MEMCHECK_ALL=1       also run the two half-hour tests under valgrind
#   SQUEEZE_JOBS=$(nproc)   parallel children of the Linux squeeze
#   TEMPO_CALLS=20000    calls of the tempo campaign per platform
#   TEMPO_SEED=1         its seed (printed; the same seed, the same calls)
#   ROBUSTNESS_PARTS="fuzz memcheck soak squeeze tempo"   which parts to run
#
# Usage: scripts/robustness.sh [--minutes N | --squeeze | --tempo]
#   --minutes N   instead, a long fuzz run on demand: all targets at once for
#                 N minutes each, each with a fresh random seed, and nothing
#                 else (FUZZ_TARGETS still chooses the targets)
#   --squeeze     instead, the squeeze's full form: every census case at
#                 every 0.5 MiB from 0.5 to 16, on both platforms
#   --tempo       instead, the tempo campaign's full form: 1 000 000 calls
#                 per platform (TEMPO_CALLS still sets the count)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
start_time=$(date +%s)
fuzz_seconds=${FUZZ_SECONDS:-60}
fuzz_runs=${FUZZ_RUNS:-20000}
fuzz_tempo_runs=${FUZZ_TEMPO_RUNS:-1000}
fuzz_seed=${FUZZ_SEED:-1}
fuzz_targets=${FUZZ_TARGETS:-"chain_text audio_parameters video_parameters call_sequences tempo_schedule"}
soak_seconds=${SOAK_SECONDS:-60}
parts=${ROBUSTNESS_PARTS:-"fuzz memcheck soak squeeze tempo"}
tempo_calls=${TEMPO_CALLS:-20000}
tempo_seed=${TEMPO_SEED:-1}
squeeze_jobs=${SQUEEZE_JOBS:-$jobs}
squeeze_full=0
long_minutes=0
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes)
      long_minutes=${2:-}
      [[ "$long_minutes" =~ ^[1-9][0-9]*$ ]] || { echo "robustness: --minutes takes a whole number of minutes" >&2; exit 2; }
      parts=fuzz
      shift 2 ;;
    --squeeze)
      squeeze_full=1
      parts=squeeze
      shift ;;
    --tempo)
      tempo_calls=${TEMPO_CALLS:-1000000}
      parts=tempo
      shift ;;
    *) echo "robustness: unknown argument $1 (usage: robustness.sh [--minutes N | --squeeze | --tempo])" >&2; exit 2 ;;
  esac
done

linux_build="$root/build/linux-x86_64"
codec_folder="$root/dist/linux-x86_64/lostrel-4"
fuzz_build="$root/build/fuzz"
summary=()
failed=0

part() { [[ " $parts " == *" $1 "* ]]; }

# The normal build and the FFmpeg bundle: made by scripts/build.sh when
# missing, otherwise brought up to date.
if [ ! -f "$codec_folder/libavfilter-ostrel.so.7" ] || [ ! -x "$linux_build/tests/ostrel_blackbox_tests" ]; then
  "$root/scripts/build.sh" --linux-only
else
  cmake --build "$linux_build" -j"$jobs" > /dev/null
fi
prefix=$("$root/scripts/build-ffmpeg.sh" linux-x86_64)

# -- 1. Fuzzing -------------------------------------------------------------
# Runs one target into its log; the work folder holds what the run adds, the
# repository's seeds stay as they are. Inputs slower than -timeout or a
# resident set beyond -rss_limit_mb count as findings, like crashes,
# sanitizer reports and leaks.
fuzz_target() {
  local target=$1 seed=$2 work=$3 log=$4
  shift 4
  local dict=()
  [ -f "$root/fuzz/dict/$target.dict" ] && dict=(-dict="$root/fuzz/dict/$target.dict")
  [ "$target" = video_parameters ] && dict=(-dict="$root/fuzz/dict/video_description.dict")
  rm -rf "$work"
  mkdir -p "$work" "$fuzz_build/artifacts"
  local status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fuzz_build/fuzz_$target" "$@" -seed="$seed" -timeout=25 -rss_limit_mb=2560 \
    -detect_leaks=1 -print_final_stats=1 ${dict[@]+"${dict[@]}"} \
    -artifact_prefix="$fuzz_build/artifacts/$target-" \
    "$work" "$root/fuzz/corpus/$target" > "$log" 2>&1 || status=$?
  echo "$status" > "$log.status"
}

# One summary line per target from its log; a finding fails the script.
fuzz_report() {
  local target=$1 work=$2 log=$3 label=$4
  local status executions peak units coverage line
  status=$(cat "$log.status")
  executions=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  peak=$(grep -oE 'stat::peak_rss_mb: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  units=$(find "$work" "$root/fuzz/corpus/$target" -type f | wc -l)
  coverage=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+' || echo "?")
  line=$(printf 'fuzz %-17s %s%10s executions, %5s corpus units, %5s edges, peak RSS %s MB' \
    "$target" "$label" "$executions" "$units" "$coverage" "$peak")
  if [ "$status" -ne 0 ] || grep -qE '^SUMMARY: |ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error:' "$log"; then
    failed=1
    summary+=("$line: FINDING")
    {
      echo "fuzz $target: FINDING (exit $status), log $log"
      grep -E 'ERROR:|SUMMARY:|runtime error:|Assertion|ostrel fuzz check failed|returned .* but|#[0-9]+ .* in (ostrel::|LLVMFuzzerTestOneInput)' "$log" | head -n 30
      grep -E 'Test unit written to' "$log" | sed 's/.*Test unit written to /input: /'
      echo "reproduce: $fuzz_build/fuzz_$target <input>   (OSTREL_FUZZ_FFMPEG_LOG=1 shows FFmpeg's messages)"
    } >&2
  else
    summary+=("$line: ok")
  fi
  echo "${summary[-1]}" >&2
}

if part fuzz; then
  cmake -S "$root/fuzz" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DOSTREL_FFMPEG_PREFIX="$prefix" -DOSTREL_CODEC_FOLDER="$codec_folder" > "$fuzz_build.configure.log" 2>&1 ||
    { cat "$fuzz_build.configure.log" >&2; exit 1; }
  cmake --build "$fuzz_build" -j"$jobs" > "$fuzz_build.build.log" 2>&1 || { cat "$fuzz_build.build.log" >&2; exit 1; }

  if [ "$long_minutes" -gt 0 ]; then
    # Every target at once for the whole time, each from a seed of its own
    # that libFuzzer draws (printed in its log as "Seed:").
    echo "== fuzz: $long_minutes min, all targets in parallel, fresh seeds" >&2
    long="$fuzz_build/long"
    for target in $fuzz_targets; do
      fuzz_target "$target" 0 "$long/work/$target" "$long/$target.log" -max_total_time=$((long_minutes * 60)) &
    done
    wait
    for target in $fuzz_targets; do
      seed=$(grep -oE 'Seed: [0-9]+' "$long/$target.log" | head -n 1 | grep -oE '[0-9]+' || echo "?")
      fuzz_report "$target" "$long/work/$target" "$long/$target.log" "seed $seed, "
    done
  else
    if [ "$fuzz_runs" -gt 0 ]; then
      bound=(-runs="$fuzz_runs" -max_total_time=$((fuzz_seconds * 5)))
      echo "== fuzz: $fuzz_runs executions per target, seed $fuzz_seed" >&2
    else
      bound=(-max_total_time="$fuzz_seconds")
      echo "== fuzz: ${fuzz_seconds} s per target, seed $fuzz_seed" >&2
    fi
    for target in $fuzz_targets; do
      target_bound=("${bound[@]}")
      if [ "$fuzz_runs" -gt 0 ] && [ "$target" = tempo_schedule ]; then
        target_bound=(-runs="$fuzz_tempo_runs" -max_total_time=$((fuzz_seconds * 5)))
      fi
      fuzz_target "$target" "$fuzz_seed" "$fuzz_build/work/$target" "$fuzz_build/$target.log" "${target_bound[@]}"
      fuzz_report "$target" "$fuzz_build/work/$target" "$fuzz_build/$target.log" ""
    done
  fi
fi

# -- 2. Memcheck ------------------------------------------------------------
if part memcheck; then
  echo "== memcheck" >&2
  status=0
  memcheck_log="$root/build/memcheck.log"
  mkdir -p "$root/build"
  "$root/tests/memcheck/run_memcheck.sh" "$linux_build" > "$memcheck_log" 2>&1 || status=$?
  cat "$memcheck_log" >&2
  cases=$(grep -oE 'memcheck: (PASS|FAIL)[^0-9]*[0-9]+ cases' "$memcheck_log" | grep -oE '[0-9]+ cases' || echo "? cases")
  if [ "$status" -ne 0 ]; then
    failed=1
    summary+=("memcheck $cases under valgrind: FINDING (log $memcheck_log)")
  else
    summary+=("memcheck $cases under valgrind, no error, no lost byte: ok")
  fi
fi

# -- 3. Soak ----------------------------------------------------------------
if part soak; then
  echo "== soak: ${soak_seconds} s" >&2
  # An ordinary entry of the Linux tree (tests/soak), which lays the library
  # out beside its codec folder as it ships.
  status=0
  soak_log="$root/build/soak.log"
  SOAK_SECONDS="$soak_seconds" env -u LD_LIBRARY_PATH ctest --test-dir "$linux_build" -L soak -V \
    --timeout $((soak_seconds + 300)) > "$soak_log" 2>&1 || status=$?
  cat "$soak_log" >&2
  calls=$(grep -oE '(^|: )soak: [0-9]+ calls' "$soak_log" | grep -oE '[0-9]+ calls' | grep -oE '[0-9]+' || echo "?")
  idle=$(grep -oE '[0-9.]+ MiB at the end' "$soak_log" | grep -oE '^[0-9.]+' || echo "?")
  if [ "$status" -ne 0 ]; then
    failed=1
    summary+=("soak $calls calls, RSS with no context alive at the end $idle MiB: FINDING (log $soak_log)")
  else
    summary+=("soak $calls calls in $soak_seconds s, RSS with no context alive at the end $idle MiB: ok")
  fi
fi

# -- 4. Squeeze -------------------------------------------------------------
# Runs the harness on a list of cases, one process after another: a process
# that dies (or makes no progress for $3 s) is a finding for the case it was
# in, and the next process starts after it. Prints one line per finding.
squeeze_harness() {
  local cases=$1 log=$2 stall=$3
  shift 3
  local total first=0 status last ended
  total=$(wc -l < "$cases")
  : > "$log"
  : > "$log.err"
  while [ "$first" -lt "$total" ]; do
    local part="$log.part"
    : > "$part"
    # FFmpeg's messages go apart, so that the harness's lines stay whole.
    "$@" --first "$first" > "$part" 2> "$part.err" &
    local pid=$! size=-1 still=0
    while kill -0 "$pid" 2> /dev/null; do
      sleep 1
      local now
      now=$(stat -c %s "$part")
      if [ "$now" = "$size" ]; then still=$((still + 1)); else still=0; size=$now; fi
      if [ "$still" -ge "$stall" ]; then kill -9 "$pid" 2> /dev/null || true; break; fi
    done
    status=0
    wait "$pid" 2> /dev/null || status=$?
    cat "$part" >> "$log"
    tail -c 2000 "$part.err" >> "$log.err" 2> /dev/null || true
    grep -E '^finding ' "$part" || true
    last=$(grep -oE '^case [0-9]+' "$part" | tail -n 1 | grep -oE '[0-9]+' || echo "$first")
    ended=$(grep -oE '^done [0-9]+' "$part" | tail -n 1 | grep -oE '[0-9]+' || echo -1)
    if [ "$ended" -ge $((total - 1)) ] && [ "$status" -le 1 ]; then break; fi
    if [ "$ended" -lt "$last" ] || [ "$status" -gt 1 ]; then
      if [ "$still" -ge "$stall" ]; then
        echo "finding $last: $(sed -n "$((last + 1))p" "$cases" | tr '\t' ' '): no progress for $stall s (hang)"
      else
        echo "finding $last: $(sed -n "$((last + 1))p" "$cases" | tr '\t' ' '): process ended with status $status"
      fi
    fi
    first=$((last + 1))
  done
}

# True when build/win32/tests/$1.exe is built and Wine is at hand, with the
# shared prefix in use; otherwise a "skipped" line for $2 in the summary.
win32_exe_ready() {
  if [ ! -f "$root/build/win32/tests/$1.exe" ] || ! command -v wine > /dev/null; then
    summary+=("$2: not built (scripts/build.sh makes it): skipped")
    return 1
  fi
  . "$root/scripts/wine-prefix.sh"
  use_wine_prefix robustness
}

if part squeeze; then
  census_bin="$linux_build/tools/census/ostrel_census"
  squeeze_dir="$root/build/squeeze"
  mkdir -p "$squeeze_dir"
  if [ "$squeeze_full" -eq 1 ]; then
    form=(); label="full"
  else
    form=(--short); label="short"
  fi
  # The harness's steps for the form, from the one list (tests/squeeze/squeeze_steps.cpp).
  steps=$("$linux_build/tests/ostrel_squeeze" --print-steps "$label" 2> /dev/null || echo "$label")
  echo "== squeeze ($label form)" >&2
  # Linux, a child process per run under RLIMIT_AS.
  status=0
  squeeze_log="$squeeze_dir/census-$label.log"
  env -u LD_LIBRARY_PATH "$census_bin" --library "$root/dist/linux-x86_64/libostrel.so" --squeeze ${form[@]+"${form[@]}"} \
    --jobs "$squeeze_jobs" > "$squeeze_log" 2>&1 || status=$?
  grep -E 'FINDING' "$squeeze_log" >&2 || true
  line=$(grep -E '^squeeze: .* findings' "$squeeze_log" | tail -n 1 || echo "squeeze: no summary")
  if [ "$status" -ne 0 ]; then
    failed=1
    summary+=("squeeze linux children: ${line#squeeze: }: FINDING (log $squeeze_log)")
  else
    summary+=("squeeze linux children: ${line#squeeze: }: ok")
  fi
  echo "${summary[-1]}" >&2
  # The same cases in one process per platform (the harness goes on after a
  # case that takes its process down).
  "$census_bin" --library "$root/dist/linux-x86_64/libostrel.so" --squeeze-plan ${form[@]+"${form[@]}"} \
    > "$squeeze_dir/cases-$label.txt"
  cases_total=$(wc -l < "$squeeze_dir/cases-$label.txt")
  for platform in linux win32; do
    harness_log="$squeeze_dir/harness-$platform-$label.log"
    if [ "$platform" = linux ]; then
      [ -x "$linux_build/tests/ostrel_squeeze" ] || continue
      started=$(date +%s)
      found=$(squeeze_harness "$squeeze_dir/cases-$label.txt" "$harness_log" 30 \
        env -u LD_LIBRARY_PATH "$linux_build/tests/ostrel_squeeze" --library "$root/dist/linux-x86_64/libostrel.so" \
        --cases "$squeeze_dir/cases-$label.txt" --steps "$steps" --size 960x540)
    else
      win32_exe_ready ostrel_squeeze "squeeze win32 harness" || continue
      started=$(date +%s)
      found=$(cd "$squeeze_dir" && squeeze_harness "$squeeze_dir/cases-$label.txt" "$harness_log" 60 \
        wine "$root/build/win32/tests/ostrel_squeeze.exe" --library "$(winepath -w "$root/dist/win32/ostrel.dll")" \
        --cases "$(winepath -w "$squeeze_dir/cases-$label.txt")" --steps "$steps" --size 960x540)
    fi
    seconds=$(( $(date +%s) - started ))
    steps_count=$(echo "$steps" | tr ',' '\n' | wc -l)
    line="$cases_total cases x $steps_count steps x 2 in one process, ${seconds} s"
    if [ -n "$found" ]; then
      failed=1
      echo "$found" >&2
      summary+=("squeeze $platform harness: $line: FINDING (log $harness_log)")
    else
      summary+=("squeeze $platform harness: $line: ok")
    fi
    echo "${summary[-1]}" >&2
  done
fi

# -- 5. Tempo campaign ------------------------------------------------------
# The same seed on both platforms, the same calls. A process that dies is a
# finding; the last line of its trace names the stream it died in.
if part tempo; then
  tempo_dir="$root/build/tempo"
  mkdir -p "$tempo_dir"
  echo "== tempo campaign: $tempo_calls calls per platform, seed $tempo_seed" >&2
  for platform in linux win32; do
    log="$tempo_dir/campaign-$platform.log" trace="$tempo_dir/trace-$platform.txt"
    status=0
    if [ "$platform" = linux ]; then
      env -u LD_LIBRARY_PATH "$linux_build/tests/ostrel_tempo_campaign" --library "$root/dist/linux-x86_64/libostrel.so" \
        --seed "$tempo_seed" --calls "$tempo_calls" --squeeze 1 --trace "$trace" > "$log" 2>&1 || status=$?
    else
      win32_exe_ready ostrel_tempo_campaign "tempo win32" || continue
      (cd "$tempo_dir" && wine "$root/build/win32/tests/ostrel_tempo_campaign.exe" \
        --library "$(winepath -w "$root/dist/win32/ostrel.dll")" --seed "$tempo_seed" --calls "$tempo_calls" \
        --squeeze 1 --trace "$(winepath -w "$trace")") > "$log" 2>&1 || status=$?
    fi
    line=$(grep -E '^tempo campaign: seed .*findings' "$log" | tail -n 1 || true)
    if [ "$status" -ne 0 ] || [ -z "$line" ]; then
      failed=1
      grep -E '^finding|Assertion' "$log" >&2 || true
      echo "last stream: $(tail -n 1 "$trace" 2> /dev/null)" >&2
      summary+=("tempo $platform seed $tempo_seed: ${line#tempo campaign: }: FINDING (exit $status, log $log)")
    else
      summary+=("tempo $platform ${line#tempo campaign: }: ok")
    fi
    echo "${summary[-1]}" >&2
  done
fi

elapsed=$(( $(date +%s) - start_time ))
echo
for line in "${summary[@]}"; do echo "robustness: $line"; done
if [ "$failed" -ne 0 ]; then
  echo "robustness: FAIL after ${elapsed} s"
  exit 1
fi
echo "robustness: PASS after ${elapsed} s"
