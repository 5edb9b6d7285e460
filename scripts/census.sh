#!/usr/bin/env bash
# The filter census: every filter of the bundle through the built library,
# as a player runs it (tools/census/).
#   scripts/census.sh          the short form: the flow cases, the staples and
#                              a sample of the rest; fails on resident-set
#                              growth beyond 4 MiB, on a death outside FFmpeg's
#                              known faults and on a time-based filter that
#                              never emits
#   scripts/census.sh --full   every filter; writes docs/filters.md, with each
#                              case also run through Debian's ffmpeg (5.1) and
#                              the difference measured (the "against 5.1"
#                              column; --no-reference leaves it out), and
#                              timed through the win32 DLL under Wine (the
#                              column says "not measured" without Wine)
# Options: --no-build (use the built tree as it is), --jobs N (default: all
# processors), --output FILE (with --full), --only NAME,NAME (with --full: only
# those filters' cases).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=--short build=1 reference=1 args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --full) mode=--full ;;
    --no-build) build=0 ;;
    --no-reference) reference=0 ;;
    --jobs|--output|--only) args+=("$1" "$2"); shift ;;
    *) echo "census.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$mode" = --full ] && [[ " ${args[*]-} " != *" --output "* ]]; then
  args+=(--output "$root/docs/filters.md")
fi

# The full form's win32 timing needs Wine and the win32 build.
win32=0
if [ "$mode" = --full ] && command -v wine > /dev/null && command -v i686-w64-mingw32-g++-posix > /dev/null; then
  win32=1
fi
if [ "$mode" = --full ] && [ "$reference" -eq 1 ]; then
  ffmpeg=$(command -v ffmpeg || true)
  [ -n "$ffmpeg" ] || { echo "census.sh: no ffmpeg for the reference column (scripts/install-deps.sh installs it; --no-reference goes without)" >&2; exit 2; }
  args+=(--ffmpeg "$ffmpeg")
fi

if [ "$build" -eq 1 ]; then
  if [ "$win32" -eq 1 ]; then "$root/scripts/build.sh"; else "$root/scripts/build.sh" --linux-only; fi
fi
if [ "$win32" -eq 1 ]; then
  win32_program="$root/build/win32/tools/census/ostrel_census_win32.exe"
  win32_library="$root/dist/win32/ostrel.dll"
  if [ -f "$win32_program" ] && [ -f "$win32_library" ]; then
    . "$root/scripts/wine-prefix.sh"
    use_wine_prefix census
    args+=(--win32-program "$win32_program" --win32-library "$win32_library")
  else
    echo "census.sh: no win32 build (scripts/build.sh makes it): the win32 timing is not measured" >&2
  fi
fi
census="$root/build/linux-x86_64/tools/census/ostrel_census"
library="$root/dist/linux-x86_64/libostrel.so"
for file in "$census" "$library"; do
  [ -f "$file" ] || { echo "census.sh: $file is missing (run scripts/build.sh)" >&2; exit 2; }
done

start=$(date +%s)
status=0
env -u LD_LIBRARY_PATH "$census" --library "$library" "$mode" ${args[@]+"${args[@]}"} || status=$?
echo "census.sh: $mode took $(($(date +%s) - start)) s" >&2
exit "$status"
