#!/usr/bin/env bash
# Checks that a second build gives the same release archives, byte for byte:
# copies this tree's files to a folder elsewhere (another path, another
# length), builds only what dist/ holds there against the same cached FFmpeg,
# packs both trees and compares their dist/SHA256SUMS. This tree must have
# been built already (scripts/build.sh with the same options).
# Usage: scripts/check-reproducible.sh [--lgpl] [--with-ffmpeg]
#   --with-ffmpeg  the copy fetches and builds FFmpeg again in a cache of its
#                  own, so FFmpeg's build is compared too (minutes more)
# Ends with "reproducible: N passed, M failed", one check per release file.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
options=() with_ffmpeg=0
for arg in "$@"; do
  case "$arg" in
    --lgpl) options+=(--lgpl) ;;
    --with-ffmpeg) with_ffmpeg=1 ;;
    *) echo "check-reproducible: unknown option $arg" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$work/another/place/for/the/tree/ostrel-copy"
mkdir -p "$copy"

# The copy holds the work tree's tracked files as they are (changes not
# committed included) but no git folder, so the commit and its time come
# from here. Untracked files (a demo's output, notes) stay behind: outside
# git the copy's source archive packs whatever its tree holds, and the
# commit's archive has only tracked files.
export GIT_OPTIONAL_LOCKS=0
OSTREL_COMMIT=$(git -C "$root" rev-parse HEAD)
[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
  OSTREL_COMMIT="$OSTREL_COMMIT, with changes not committed"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
export OSTREL_COMMIT SOURCE_DATE_EPOCH
(cd "$root" && git ls-files -z --cached |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null -T - -cf -) | tar -xf - -C "$copy"

copy_env=()
[ "$with_ffmpeg" -eq 0 ] || copy_env=(OSTREL_CACHE="$work/cache")

started=$(date +%s)
"$root/scripts/package.sh" ${options[@]+"${options[@]}"} > "$work/first.files" 2> "$work/first.log" ||
  { cat "$work/first.log" >&2; exit 1; }
packed=$(date +%s)
env ${copy_env[@]+"${copy_env[@]}"} "$copy/scripts/build.sh" --no-tests ${options[@]+"${options[@]}"} > "$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log" >&2; exit 1; }
built=$(date +%s)
env ${copy_env[@]+"${copy_env[@]}"} "$copy/scripts/package.sh" ${options[@]+"${options[@]}"} \
  > /dev/null 2> "$work/second.log" ||
  { cat "$work/second.log" >&2; exit 1; }
finished=$(date +%s)
echo "check-reproducible: packing $((packed - started)) s, second build $((built - packed)) s," \
  "second packing $((finished - built)) s"

passes=0 failures=0
while read -r packed_file; do
  file=$(basename "$packed_file")
  sum=$(sha256sum "$root/dist/$file" | cut -d' ' -f1)
  other=$( [ -f "$copy/dist/$file" ] && sha256sum "$copy/dist/$file" | cut -d' ' -f1 || true)
  if [ "$sum" = "$other" ]; then
    passes=$((passes + 1))
    echo "ok: $file is the same from both builds ($sum)"
    continue
  fi
  failures=$((failures + 1))
  echo "FAILED: $file differs (${sum} here, ${other:-missing} from the copy)"
  # Which members differ: each archive lists its own files' sums.
  for side in "$root" "$copy"; do
    mkdir -p "$work/unpacked/${side//\//_}"
    case "$file" in
      *.zip) python3 -m zipfile -e "$side/dist/$file" "$work/unpacked/${side//\//_}" ;;
      *.tar.xz) tar -xJf "$side/dist/$file" -C "$work/unpacked/${side//\//_}" ;;
    esac
  done
  diff -r "$work/unpacked/${root//\//_}" "$work/unpacked/${copy//\//_}" | head -20 || true
  rm -rf "$work/unpacked"
done < "$work/first.files"
echo "reproducible: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
