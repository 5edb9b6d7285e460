#!/usr/bin/env bash
# Fetches Debian's bullseye source package of FFmpeg 4.3 into a cache folder and
# unpacks it there (patches applied). apt checks the signature of the package
# index against the Debian archive keyring; this script checks the upstream
# tarball's SHA-256 as well. The archive address is taken from this machine's
# own apt sources, so no host name is written here.
#
# Offline, the same two files of that package can be given instead, and are
# then used before any download: OSTREL_FFMPEG_SOURCE names a folder holding
# them under Debian's names (ffmpeg_4.3.7.orig.tar.xz and
# ffmpeg_4.3.7-0+deb11u1.debian.tar.xz), or OSTREL_FFMPEG_ORIG and
# OSTREL_FFMPEG_DEBIAN name the files. Both are checked against the SHA-256
# the signed package lists for them, and Debian's patches are applied in the
# order of its series file, as dpkg-source applies them.
# Usage: fetch-ffmpeg-source.sh CACHE_DIR   (prints the unpacked source folder)
#        fetch-ffmpeg-source.sh --orig-sha256 (prints the tarball's expected SHA-256)
set -euo pipefail

pkg_version="7:4.3.7-0+deb11u1"
upstream_version="4.3.7"
debian_revision="0+deb11u1"
orig_sha256="177d074943251bec33e1f9bc5979378ff5771882482ba9b3aee2cb18dd400554"
debian_sha256="f33601b3bcdd9c8a3c4dedcde85878227941aded48bf377182fb868563a8d286"
if [ "${1:-}" = --orig-sha256 ]; then
  echo "$orig_sha256"
  exit 0
fi
cache_dir=${1:?usage: fetch-ffmpeg-source.sh CACHE_DIR}

src_root="$cache_dir/source-$upstream_version"
src_dir="$src_root/ffmpeg-$upstream_version"
if [ -f "$src_dir/.unpacked" ]; then
  echo "$src_dir"
  exit 0
fi

orig_name="ffmpeg_$upstream_version.orig.tar.xz"
debian_name="ffmpeg_$upstream_version-$debian_revision.debian.tar.xz"
local_orig=${OSTREL_FFMPEG_ORIG:-} local_debian=${OSTREL_FFMPEG_DEBIAN:-}
if [ -n "${OSTREL_FFMPEG_SOURCE:-}" ]; then
  local_orig=${local_orig:-$OSTREL_FFMPEG_SOURCE/$orig_name}
  local_debian=${local_debian:-$OSTREL_FFMPEG_SOURCE/$debian_name}
fi
if [ -n "$local_orig" ] || [ -n "$local_debian" ]; then
  for file in "$local_orig" "$local_debian"; do
    if [ -z "$file" ] || [ ! -f "$file" ]; then
      echo "fetch-ffmpeg-source: the offline route needs both $orig_name and $debian_name (missing: ${file:-one of them})" >&2
      exit 1
    fi
  done
  echo "$orig_sha256  $local_orig" | sha256sum --check --strict >&2
  echo "$debian_sha256  $local_debian" | sha256sum --check --strict >&2
  rm -rf "$src_dir"
  mkdir -p "$src_dir"
  tar -xf "$local_orig" -C "$src_dir" --strip-components=1
  tar -xf "$local_debian" -C "$src_dir"
  while read -r patch_name; do
    case "$patch_name" in ''|'#'*) continue ;; esac
    patch -d "$src_dir" -p1 --batch --forward --quiet < "$src_dir/debian/patches/$patch_name" >&2
  done < "$src_dir/debian/patches/series"
  touch "$src_dir/.unpacked"
  echo "$src_dir"
  exit 0
fi

mkdir -p "$src_root"
download_dir="$src_root/download"
rm -rf "$download_dir"; mkdir -p "$download_dir"
. "$(dirname "$0")/apt-source.sh"
apt_source_download fetch-ffmpeg-source bullseye "$download_dir" "ffmpeg=$pkg_version"

orig="$download_dir/ffmpeg_$upstream_version.orig.tar.xz"
if [ ! -f "$orig" ]; then
  echo "fetch-ffmpeg-source: $orig was not downloaded" >&2
  exit 1
fi
echo "$orig_sha256  $orig" | sha256sum --check --strict >&2

rm -rf "$src_dir"
dsc=$(ls "$download_dir"/ffmpeg_*.dsc)
# apt checked every downloaded file against the signed source index; dpkg-source
# checks them against the .dsc again and applies Debian's patches.
(cd "$src_root" && dpkg-source -x "$dsc" "ffmpeg-$upstream_version" >&2)
touch "$src_dir/.unpacked"
echo "$src_dir"
