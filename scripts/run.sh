#!/usr/bin/env bash
# The main job: installs what is missing, builds dist/ for both targets,
# packs the release archives (scripts/package.sh) and runs the demo host,
# which pushes a generated tone and test picture through the library and
# says what changed. Arguments go to `ostrel-host demo`
# (default output folder: ./ostrel-demo).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --no-tests
"$root/scripts/package.sh"
exec "$root/dist/linux-x86_64/ostrel-host" demo "$@"
