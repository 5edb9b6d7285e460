#!/usr/bin/env bash
# Fetches one of the Debian 12 (bookworm) source packages that the FFmpeg
# bundle links in (zimg, libsoxr, freetype, fribidi, harfbuzz, libass,
# rubberband) into a cache folder and unpacks it there with Debian's patches
# applied. Every file of the package is pinned by its SHA-256 below, so a
# changed upload is refused rather than built. The archive address is taken
# from this machine's own apt sources, as fetch-ffmpeg-source.sh does.
#
# Offline, OSTREL_DEPS_SOURCE names a folder holding the packages' files
# under Debian's names (the .dsc and the tarballs it lists); they are checked
# against the same SHA-256 and used before any download.
# Usage: fetch-debian-source.sh CACHE_DIR PACKAGE  (prints the unpacked source folder)
#        fetch-debian-source.sh --list              (package, version and files with SHA-256)
#        fetch-debian-source.sh --files PACKAGE     (the package's files, one a line)
set -euo pipefail

# package version file:sha256 ...
manifest='
zimg 3.0.4+ds1-1
  zimg_3.0.4+ds1-1.dsc:ea5d53317cc534e15f6ef21764c8a1fe0a38620a5db948763cef2f8e879c6f67
  zimg_3.0.4+ds1.orig.tar.xz:19266d15ffb2f4b36835878ac776c746664725227ac3d10ec5e415a55765cf06
  zimg_3.0.4+ds1-1.debian.tar.xz:4d62f65b5f236da02fc45683ce00a006ad5203a604cd5ef4385720a78078b160
libsoxr 0.1.3-4
  libsoxr_0.1.3-4.dsc:ce1af0b2dda238ffb7ad2ccea606d132d4153a2bf1b63994fcebc7e0a8db8970
  libsoxr_0.1.3.orig.tar.xz:b111c15fdc8c029989330ff559184198c161100a59312f5dc19ddeb9b5a15889
  libsoxr_0.1.3-4.debian.tar.xz:ae691692ccee841407c2fc7ebb2f25908ccd0adb256cf55944c71325cef14e71
freetype 2.12.1+dfsg-5+deb12u4
  freetype_2.12.1+dfsg-5+deb12u4.dsc:eead829b4bc79107e8e79c4da006110dffe264f9d48b3ba02f76cf7e84b64389
  freetype_2.12.1+dfsg.orig.tar.xz:7dedb6b9adf331559daea614a83b8de42a753e685ec8e1c4bdb4529eb880b0d1
  freetype_2.12.1+dfsg.orig-ft2demos.tar.xz:ce729d97f166a919a6a3037c949af01d5d6e1783614024d72683153f0bc5ef05
  freetype_2.12.1+dfsg.orig-ft2demos.tar.xz.asc:0303e45fe1dc659f14353c276ac0ea1025b30e19ac8138c52d5df79b55726f14
  freetype_2.12.1+dfsg.orig-ft2docs.tar.xz:6664a32e4eedaa89f45422c1150e32da46fd301c972cbfd19d2dcc6dd96f07d1
  freetype_2.12.1+dfsg.orig-ft2docs.tar.xz.asc:e686683830c782c30cdd83278c8d5ed7ab930ae7d548682565b706322f44007f
  freetype_2.12.1+dfsg-5+deb12u4.debian.tar.xz:c625a97a78e4c74acd32e5b63b3973c9ea8a5c3d7b7f8f7c02def4421589c61b
fribidi 1.0.8-2.1
  fribidi_1.0.8-2.1.dsc:7efd56752103ca3ea6190bbc3ee49b613bc131cd7551fb64c6e9d233d4496553
  fribidi_1.0.8.orig.tar.bz2:94c7b68d86ad2a9613b4dcffe7bbeb03523d63b5b37918bdf2e4ef34195c1e6c
  fribidi_1.0.8-2.1.debian.tar.xz:7e80ba37a8ef1ce98c73a888b56a3f1192fbd0f43c46b626026106065bd2993a
harfbuzz 6.0.0+dfsg-3
  harfbuzz_6.0.0+dfsg-3.dsc:a03b89402656feb6e9b1439f69b55f3cfbd7b1c70a71e18819f0396d1a6fd607
  harfbuzz_6.0.0+dfsg.orig.tar.xz:89266cb363e49b6aa999eda04ca25b0d234a69ad9304679631371f4697652368
  harfbuzz_6.0.0+dfsg-3.debian.tar.xz:0cabb3f1910d66d84967d65e4eaef9aa5b056e4d279ba46444d3f9c3e25a96ac
libass 1:0.17.1-1+deb12u1
  libass_0.17.1-1+deb12u1.dsc:5c4c02e00f3ab9c65ed2934752921c9d47013632a0ca7f56007693616a7d52d4
  libass_0.17.1.orig.tar.gz:d653be97198a0543c69111122173c41a99e0b91426f9e17f06a858982c2fb03d
  libass_0.17.1-1+deb12u1.debian.tar.xz:5aba1f03fd7c0340fb53f32c6b81f9c80549dc3b1a8098b0a19e582ef3618cff
rubberband 3.1.2+dfsg0-1
  rubberband_3.1.2+dfsg0-1.dsc:82c49dc0c87c1fae16839d4943ae26f2cfa0507c23f6246a09fdc151ae0e1688
  rubberband_3.1.2+dfsg0.orig.tar.xz:f944841dad344ba54d4a7c6732a9c76ef396b01a5a52b788014d0dc2c388ec1e
  rubberband_3.1.2+dfsg0-1.debian.tar.xz:fa53e19bafc53bda5108b51a66b852c47200684ee58dc43a9b066c4ffd28dc69
'
if [ "${1:-}" = --list ]; then
  printf '%s\n' "$manifest" | sed '/^$/d'
  exit 0
fi

# The version and files of one package, from the manifest.
package_entry() {
  printf '%s\n' "$manifest" | awk -v p="$1" '
    /^[^ ]/ { on = ($1 == p); if (on) print "version " $2; next }
    on && NF { print "file " $1 }'
}

if [ "${1:-}" = --files ]; then
  package_entry "${2:?usage: fetch-debian-source.sh --files PACKAGE}" | sed -n 's/^file \([^:]*\):.*/\1/p'
  exit 0
fi
cache_dir=${1:?usage: fetch-debian-source.sh CACHE_DIR PACKAGE}
package=${2:?usage: fetch-debian-source.sh CACHE_DIR PACKAGE}
entry=$(package_entry "$package")
if [ -z "$entry" ]; then
  echo "fetch-debian-source: no pinned version of $package" >&2
  exit 2
fi
version=$(sed -n 's/^version //p' <<< "$entry")
mapfile -t files < <(sed -n 's/^file //p' <<< "$entry")
plain_version=${version#*:}

src_root="$cache_dir/deps-source/${package}_$plain_version"
src_dir="$src_root/$package"
if [ -f "$src_dir/.unpacked" ]; then
  echo "$src_dir"
  exit 0
fi
download_dir="$src_root/download"
rm -rf "$src_root"
mkdir -p "$download_dir"

if [ -n "${OSTREL_DEPS_SOURCE:-}" ]; then
  for item in "${files[@]}"; do
    name=${item%%:*}
    if [ ! -f "$OSTREL_DEPS_SOURCE/$name" ]; then
      echo "fetch-debian-source: $OSTREL_DEPS_SOURCE has no $name" >&2
      exit 1
    fi
    cp "$OSTREL_DEPS_SOURCE/$name" "$download_dir/"
  done
else
  # Several builds may fetch at once: each uses an apt index of its own.
  . "$(dirname "$0")/apt-source.sh"
  apt_source_download fetch-debian-source bookworm "$download_dir" "$package=$version"
fi

for item in "${files[@]}"; do
  echo "${item#*:}  $download_dir/${item%%:*}" | sha256sum --check --strict --quiet >&2
done
dsc=$(ls "$download_dir"/*.dsc)
(cd "$src_root" && dpkg-source --no-copy -x "$dsc" "$package" >&2)
touch "$src_dir/.unpacked"
echo "$src_dir"
