#!/usr/bin/env bash
# The release checks of the test command: packs dist/ (scripts/package.sh)
# and checks what the archives hold against what was built
# (tests/release/release_test.py). dist/ must have been built with the same
# options. Without --lgpl, an LGPL pair already packed beside the default
# archives (scripts/run.sh makes both) is packed again from this tree and
# checked too. Ends with "release: N passed, M failed".
# Usage: scripts/test-release.sh [--lgpl]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
licence_flag="" variant=""
for arg in "$@"; do
  case "$arg" in
    --lgpl) licence_flag=--lgpl variant=-lgpl ;;
    *) echo "test-release: unknown option $arg" >&2; exit 2 ;;
  esac
done

"$root/scripts/package.sh" $licence_flag > /dev/null
export GIT_OPTIONAL_LOCKS=0
commit=$(git -C "$root" rev-parse HEAD)
[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] || commit="$commit, with changes not committed"
linux_prefix=$("$root/scripts/build-ffmpeg.sh" linux-x86_64 $licence_flag)
win32_prefix=$("$root/scripts/build-ffmpeg.sh" win32 $licence_flag)
lgpl_records=()
if [ -z "$licence_flag" ] && compgen -G "$root/dist/ostrel-*-lgpl-*" > /dev/null; then
  "$root/scripts/package.sh" --lgpl > /dev/null
  lgpl_records=(
    OSTREL_FFMPEG_RECORD_LINUX_X86_64_LGPL="$("$root/scripts/build-ffmpeg.sh" linux-x86_64 --lgpl)/../../ostrel-build.txt"
    OSTREL_FFMPEG_RECORD_WIN32_LGPL="$("$root/scripts/build-ffmpeg.sh" win32 --lgpl)/../../ostrel-build.txt")
fi
env OSTREL_ROOT="$root" OSTREL_DIST="$root/dist" OSTREL_COMMIT="$commit" OSTREL_VARIANT="$variant" \
  OSTREL_FFMPEG_RECORD_LINUX_X86_64="$linux_prefix/../../ostrel-build.txt" \
  OSTREL_FFMPEG_RECORD_WIN32="$win32_prefix/../../ostrel-build.txt" \
  ${lgpl_records[@]+"${lgpl_records[@]}"} \
  python3 -B "$root/tests/release/release_test.py"
