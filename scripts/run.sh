#!/usr/bin/env bash
# The main job: installs what is missing, builds dist/ for both targets,
# packs the release archives (scripts/package.sh): the default (GPL) pair,
# and the LGPL pair beside it (its FFmpeg bundles build on the first run), so
# that a closed-source player can ship an archive as it is; then runs the
# demo host, which pushes a generated tone and test picture through the
# library and says what changed. Arguments go to `ostrel-host demo`; without a folder
# among them the demo writes into build/ostrel-demo, which git ignores and
# no source archive packs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --no-tests
"$root/scripts/package.sh"
"$root/scripts/package.sh" --lgpl
# A folder is any argument that is not an option or an option's value, as
# ostrel-host reads them.
folder_given=0 options_ended=0 value_next=0
for arg in "$@"; do
  if [ "$value_next" -eq 1 ]; then value_next=0; continue; fi
  if [ "$options_ended" -eq 1 ]; then folder_given=1; continue; fi
  case "$arg" in
    --) options_ended=1 ;;
    --help|-h|--*=*) ;;
    --?*) value_next=1 ;;
    *) folder_given=1 ;;
  esac
done
demo_folder=()
[ "$folder_given" -eq 1 ] || demo_folder=("$root/build/ostrel-demo")
exec "$root/dist/linux-x86_64/ostrel-host" demo ${demo_folder[@]+"${demo_folder[@]}"} "$@"
