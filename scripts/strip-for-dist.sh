#!/usr/bin/env bash
# Strips binaries of dist/<target>/ for shipping, each with its debug
# information in FILE.debug beside it, which the stripped file names (with
# its CRC) in .gnu_debuglink.
# Usage: strip-for-dist.sh linux-x86_64|win32 DIST_FOLDER BINARY...
set -euo pipefail

target=${1:?usage: strip-for-dist.sh linux-x86_64|win32 DIST_FOLDER BINARY...}
dist=${2:?usage: strip-for-dist.sh linux-x86_64|win32 DIST_FOLDER BINARY...}
shift 2
case "$target" in
  linux-x86_64) objcopy=objcopy ;;
  win32) objcopy=i686-w64-mingw32-objcopy ;;
  *) echo "strip-for-dist: unknown target $target" >&2; exit 2 ;;
esac
# objcopy stamps a PE file it writes with SOURCE_DATE_EPOCH, else the
# time: 0 is what the linker wrote (--no-insert-timestamp).
for binary in "$@"; do
  (cd "$dist" && export SOURCE_DATE_EPOCH=0 && "$objcopy" --only-keep-debug "$binary" "$binary.debug" &&
    "$objcopy" --strip-debug --add-gnu-debuglink="$binary.debug" "$binary")
done
