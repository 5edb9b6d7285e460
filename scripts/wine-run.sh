#!/usr/bin/env bash
# The win32 tree's CMAKE_CROSSCOMPILING_EMULATOR: runs one Windows program
# under Wine in the shared 32-bit prefix (scripts/wine-prefix.sh), so that
# ctest runs the same test entries on both platforms.
#   wine-run.sh [NAME=VALUE...] PROGRAM [ARGUMENT...]
# NAME=VALUE settings before the program are exported first, as env(1) does
# (the test programs' CROSSCOMPILING_EMULATOR carries the layout's paths).
# The paths the tests take from the environment (OSTREL_LIBRARY,
# OSTREL_CODEC_FOLDER, OSTREL_STOCK_CODEC_FOLDER, OSTREL_TEST_TEMP) may be given as Unix paths
# and are handed on as the Windows paths Wine maps them to, as is the path
# of GTEST_OUTPUT. The program's
# exit status is this script's; its standard output comes without the
# carriage returns the C runtime adds, so that ctest reads the test list
# gtest prints as it reads the Linux programs'.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-prefix.sh"
use_wine_prefix wine-run

while [[ $# -gt 0 && "$1" =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do
  export "$1"
  shift
done
[ $# -gt 0 ] || { echo "usage: wine-run.sh [NAME=VALUE...] PROGRAM [ARGUMENT...]" >&2; exit 2; }

# Wine's Z: drive is the Unix root; winepath -w would start a process of
# its own for the same answer.
for name in OSTREL_LIBRARY OSTREL_CODEC_FOLDER OSTREL_STOCK_CODEC_FOLDER OSTREL_TEST_TEMP; do
  value=${!name-}
  if [[ "$value" == /* ]]; then
    value="Z:${value//\//\\}"
    export "$name=$value"
  fi
done
# gtest's report path, "xml:PATH", likewise.
if [[ "${GTEST_OUTPUT-}" == xml:/* ]]; then
  value=${GTEST_OUTPUT#xml:}
  export GTEST_OUTPUT="xml:Z:${value//\//\\}"
fi
wine "$@" < /dev/null | tr -d '\r'
exit "${PIPESTATUS[0]}"
