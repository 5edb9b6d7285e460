#!/usr/bin/env bash
# Packs what scripts/build.sh left in dist/<target>/ into release archives:
#   dist/ostrel-<version>[-lgpl]-win32.zip
#   dist/ostrel-<version>[-lgpl]-linux-x86_64.tar.xz
# (their paths are printed on standard output)
# each holding the library, its codec folder and ostrel-host as dist/ has
# them (stripped, with .debug files; on Windows ostrel.def and ostrel.lib),
# the developer kit (include/ostrel.h, README.md: the archives' own, from
# docs/kit/README.md, CHANGELOG.md, docs/), plus
# LICENSES/, BUILDINFO.txt (how it was built), SOURCE.txt (where the
# corresponding source is) and SHA256SUMS; and beside them
# dist/ffmpeg-<version>-ostrel-src.tar.xz, the FFmpeg source the bundles were
# built from, dist/ostrel-<version>-src.tar.xz, Ostrel's own, and
# dist/SHA256SUMS over the release files in dist/.
# The archives' bytes depend only on the commit and what was built from it.
# Usage: scripts/package.sh [--lgpl] [--linux-only]   (the options build.sh took)
# Environment: SOURCE_DATE_EPOCH (default: the commit's time), OSTREL_COMMIT
# (what BUILDINFO.txt names as the commit; default: from git).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
licence_flag="" suffix="" targets=(linux-x86_64 win32)
for arg in "$@"; do
  case "$arg" in
    --lgpl) licence_flag=--lgpl suffix=-lgpl ;;
    --linux-only) targets=(linux-x86_64) ;;
    *) echo "package.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
dist="$root/dist"
fail() { echo "package.sh: $*" >&2; exit 1; }
rebuild="run scripts/build.sh${licence_flag:+ $licence_flag}"

# Reading the commit must not touch the work tree's index.
export GIT_OPTIONAL_LOCKS=0
if [ -z "${OSTREL_COMMIT:-}" ]; then
  OSTREL_COMMIT=$(git -C "$root" rev-parse HEAD 2> /dev/null) ||
    fail "not a git checkout: set OSTREL_COMMIT and SOURCE_DATE_EPOCH"
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    OSTREL_COMMIT="$OSTREL_COMMIT, with changes not committed"
  fi
fi
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# field FILE NAME: the value of "NAME: value" in a build record.
field() { sed -n "s/^$2: \{0,1\}//p" "$1" | head -n 1; }
# field_lines FILE NAME: every such value, one a line.
field_lines() { sed -n "s/^$2: \{0,1\}//p" "$1"; }

# The external libraries' unpacked Debian sources (already fetched by the
# FFmpeg build: the call only looks them up).
cache_dir=${OSTREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel}
deps_source() { "$root/scripts/fetch-debian-source.sh" "$cache_dir" "$1"; }
# licence_texts PACKAGE: "file-in-its-source name-in-LICENSES" lines.
licence_texts() {
  case "$1" in
    zimg) echo "COPYING zimg-COPYING" ;;
    libsoxr) echo "LICENCE soxr-LICENCE"; echo "COPYING.LGPL soxr-COPYING.LGPL" ;;
    freetype) echo "LICENSE.TXT FreeType-LICENSE.TXT"; echo "docs/FTL.TXT FreeType-FTL.TXT" ;;
    fribidi) echo "COPYING FriBidi-COPYING" ;;
    harfbuzz) echo "COPYING HarfBuzz-COPYING" ;;
    libass) echo "COPYING libass-COPYING" ;;
    rubberband) echo "COPYING RubberBand-COPYING" ;;
  esac
}
licence_line() {  # PACKAGE VERSION
  case "$1" in
    zimg) echo "zimg $2 (zscale): the WTFPL, zimg-COPYING." ;;
    libsoxr) echo "libsoxr $2 (aresample's soxr): LGPL 2.1 or later, soxr-LICENCE, soxr-COPYING.LGPL." ;;
    freetype) echo "FreeType $2 (drawtext, libass): the FreeType License, FreeType-FTL.TXT (FreeType-LICENSE.TXT says it is chosen over the GPL)." ;;
    fribidi) echo "FriBidi $2 (drawtext, libass): LGPL 2.1 or later, FriBidi-COPYING." ;;
    harfbuzz) echo "HarfBuzz $2 (libass): the Old MIT licence, HarfBuzz-COPYING." ;;
    libass) echo "libass $2 (ass, subtitles): the ISC licence, libass-COPYING." ;;
    rubberband) echo "Rubber Band $2 (rubberband): GPL 2 or later, RubberBand-COPYING." ;;
  esac
}
first_line() { "$@" 2> /dev/null | head -n 1; }

version="" src_dir="" ffmpeg_record=""
produced=() formats=()
for target in "${targets[@]}"; do
  from="$dist/$target"
  case "$target" in
    linux-x86_64) library=libostrel.so host=ostrel-host format=tar.xz lib_subdir=lib ;;
    win32) library=ostrel.dll host=ostrel-host.exe format=zip lib_subdir=bin ;;
  esac
  [ -f "$from/$library" ] || fail "$from/$library is missing ($rebuild)"
  ostrel_record="$root/build/$target/ostrel-build.txt"
  [ -f "$ostrel_record" ] || fail "$ostrel_record is missing ($rebuild)"
  version=$(field "$ostrel_record" version)

  # The FFmpeg build this variant takes (already built: the call only looks
  # it up), and its record of how it was made.
  prefix=$("$root/scripts/build-ffmpeg.sh" "$target" $licence_flag)
  ffmpeg_record="$prefix/../../ostrel-build.txt"
  [ -f "$ffmpeg_record" ] || fail "$ffmpeg_record is missing (an FFmpeg build older than its build record)"
  # dist/ must hold exactly that build's libraries, not the other variant's;
  # but for --lgpl beside a default dist/, the LGPL bundle's libraries are
  # taken from its own FFmpeg build (made now if the cache lacks it): the
  # library and the host are the same for both, as they use no GPL header.
  codecs_from_prefix=0
  for file in "$from"/lostrel-*/*; do
    [ -d "$file" ] && continue  # fonts/
    cmp -s "$file" "$prefix/$lib_subdir/$(basename "$file")" && continue
    [ -n "$licence_flag" ] || fail "$file is not from the FFmpeg build of this variant ($rebuild)"
    codecs_from_prefix=1
  done
  src_dir=$(field "$ffmpeg_record" source)
  [ -f "$src_dir/COPYING.GPLv2" ] || fail "the FFmpeg source $src_dir is gone ($rebuild)"

  name="ostrel-$version$suffix-$target"
  stage="$work/$name"
  mkdir -p "$stage"
  cp -a "$from/." "$stage/"
  if [ "$codecs_from_prefix" -eq 1 ]; then
    echo "package.sh: $target: the codec folder from $prefix" >&2
    rm -rf "$stage"/lostrel-*
    mkdir "$stage/lostrel-4"
    case "$target" in
      linux-x86_64)
        for lib in "$prefix"/lib/lib*.so.*; do
          lib_name=$(basename "$lib")
          [[ "$lib_name" =~ ^lib[a-z]+(-ostrel)?\.so\.[0-9]+$ ]] && cp -L "$lib" "$stage/lostrel-4/$lib_name"
        done
        ;;
      win32) cp "$prefix"/bin/*-[0-9]*.dll "$stage/lostrel-4/" ;;
    esac
    cp -a "$from"/lostrel-4/fonts "$stage/lostrel-4/"
  fi
  # The developer kit: the header, the documents and the changelog. The
  # repository's README is about building from source, which the source
  # archive holds; a binary archive's README says what it holds instead.
  mkdir -p "$stage/include" "$stage/docs"
  cp "$root/include/ostrel.h" "$stage/include/"
  cp "$root/docs/kit/README.md" "$stage/README.md"
  cp "$root/CHANGELOG.md" "$stage/"
  find "$root/docs" -maxdepth 1 -type f -exec cp {} "$stage/docs/" \;

  licences="$stage/LICENSES"
  mkdir -p "$licences"
  cp "$root/COPYING" "$licences/COPYING"
  cp "$src_dir/COPYING.GPLv2" "$src_dir/COPYING.LGPLv2.1" "$licences/"
  cp "$src_dir/LICENSE.md" "$licences/FFmpeg-LICENSE.md"
  {
    echo "Which licence covers what in this archive"
    echo
    echo "- Ostrel's own files ($library, $host): the GNU Lesser General"
    echo "  Public License 2.1 or later, COPYING."
    if [ -n "$licence_flag" ]; then
      echo "- The FFmpeg libraries in lostrel-4/: the GNU Lesser General Public"
      echo "  License 2.1 or later, COPYING.LGPLv2.1 (FFmpeg was configured without"
      echo "  --enable-gpl). COPYING.GPLv2 is there because the LGPL refers to it."
    else
      echo "- The FFmpeg libraries in lostrel-4/: the GNU General Public License 2"
      echo "  or later, COPYING.GPLv2, because FFmpeg was configured with"
      echo "  --enable-gpl. This makes the bundle as a whole, Ostrel's library with"
      echo "  it, GPL-2.0-or-later. COPYING.LGPLv2.1 covers the parts of FFmpeg"
      echo "  that are LGPL on their own."
    fi
    echo "- FFmpeg-LICENSE.md is FFmpeg's own account of its licensing."
    # The libraries linked into the FFmpeg libraries, each with its own texts.
    while read -r package package_version; do
      licence_texts "$package" | while read -r from_file to_file; do
        cp "$(deps_source "$package")/$from_file" "$licences/$to_file"
      done
      echo "- $(licence_line "$package" "$package_version")"
    done < <(field_lines "$ffmpeg_record" library | awk '{ print $1, $2 }')
    cp /usr/share/doc/fonts-dejavu-core/copyright "$licences/DejaVu-fonts.txt"
    echo "- lostrel-4/fonts/DejaVuSans.ttf, the DejaVu Sans font: the Bitstream"
    echo "  Vera licence and the public-domain terms of DejaVu's changes, in"
    echo "  DejaVu-fonts.txt (Debian's record of them)."
    if [ "$target" = win32 ]; then
      cp /usr/share/doc/mingw-w64-i686-dev/copyright "$licences/mingw-w64-runtime.txt"
      echo "- The mingw-w64 run-time and winpthreads, linked into $library and"
      echo "  $host: the licences in mingw-w64-runtime.txt (Debian's"
      echo "  record of them). GCC's libstdc++ and libgcc, linked in too, are under"
      echo "  the GCC Runtime Library Exception, which asks nothing of this archive."
    fi
  } > "$licences/README.txt"

  {
    echo "Ostrel $version for $target"
    echo "Ostrel commit: $OSTREL_COMMIT"
    echo "Ostrel build: CMake $(field "$ostrel_record" cmake), $(field "$ostrel_record" build-type)"
    echo "Ostrel C compiler: $(first_line "$(field "$ostrel_record" c)" --version)"
    echo "Ostrel C++ compiler: $(first_line "$(field "$ostrel_record" cxx)" --version)"
    rc=$(field "$ostrel_record" rc)
    [ -z "$rc" ] || echo "Ostrel resource compiler: $(first_line "$rc" --version)"
    echo
    echo "FFmpeg version: $(field "$ffmpeg_record" version)"
    echo "FFmpeg variant: $(field "$ffmpeg_record" variant)"
    echo "Debian source package: ffmpeg $(field "$ffmpeg_record" debian-revision)"
    echo "Upstream tarball ffmpeg_$(field "$ffmpeg_record" version).orig.tar.xz SHA-256: $(field "$ffmpeg_record" orig-sha256)"
    echo "Debian patches applied (debian/patches/series, in order): $(field "$ffmpeg_record" debian-patches)"
    ostrel_patches=$(field "$ffmpeg_record" patches)
    echo "Ostrel patches applied after them (in order): ${ostrel_patches:-none}"
    echo "FFmpeg configure: $(field "$ffmpeg_record" configure)"
    echo "FFmpeg compiler: $(field "$ffmpeg_record" cc)"
    # Each external library linked in: Debian source version, file SHA-256s.
    field_lines "$ffmpeg_record" library | while read -r line; do echo "Library: $line"; done
  } > "$stage/BUILDINFO.txt"

  echo "$stage" >> "$work/stages"
  produced+=("$dist/$name.$format")
  formats+=("$format")
done

# The FFmpeg source: Debian's package unpacked with its patches applied, ours
# on top. Its bytes depend only on that source, so it is rebuilt only when
# the source tree changes.
ffmpeg_version=$(field "$ffmpeg_record" version)
source_name="ffmpeg-$ffmpeg_version-ostrel-src"
source_archive="$dist/$source_name.tar.xz"
source_stamp="$dist/.$source_name.from"
mkdir -p "$dist"
deps_key=$("$root/scripts/build-deps.sh" --key)
if [ ! -f "$source_archive" ] || [ "$(cat "$source_stamp" 2> /dev/null)" != "$src_dir $deps_key" ]; then
  echo "package.sh: writing $source_archive" >&2
  tree="$work/source/ffmpeg-$ffmpeg_version"
  mkdir -p "$work/source"
  cp -a "$src_dir" "$tree"
  mkdir -p "$tree/OSTREL/patches"
  for patch in $(field "$ffmpeg_record" patches); do
    cp "$root/scripts/ffmpeg-patches/$patch" "$tree/OSTREL/patches/"
  done
  # The libraries linked in: Debian's source packages as downloaded, and our
  # patches on top of them.
  mkdir -p "$tree/OSTREL/libraries"
  while read -r package; do
    for file in $("$root/scripts/fetch-debian-source.sh" --files "$package"); do
      cp "$(dirname "$(deps_source "$package")")/download/$file" "$tree/OSTREL/libraries/"
    done
    if [ -d "$root/scripts/deps-patches/$package" ]; then
      mkdir -p "$tree/OSTREL/libraries/patches/$package"
      cp "$root/scripts/deps-patches/$package"/*.patch "$tree/OSTREL/libraries/patches/$package/"
    fi
  done < <("$root/scripts/fetch-debian-source.sh" --list | awk '/^[^ ]/ { print $1 }')
  cp "$root/scripts/build-deps.sh" "$root/scripts/fetch-debian-source.sh" "$root/scripts/apt-source.sh" \
    "$tree/OSTREL/libraries/"
  cat > "$tree/OSTREL/README.txt" << EOF
FFmpeg $ffmpeg_version as Ostrel's codec bundles are built from it.

This tree is Debian's source package ffmpeg $(field "$ffmpeg_record" debian-revision) as
dpkg-source -x unpacks it: the upstream tarball ffmpeg_$ffmpeg_version.orig.tar.xz
(SHA-256 $(field "$ffmpeg_record" orig-sha256))
with the patches of debian/patches/series applied. Ostrel's patches, in
OSTREL/patches, are applied on top with patch -p1 in name order.

How each binary bundle was configured and compiled is in that bundle's
BUILDINFO.txt; Ostrel's scripts/build-ffmpeg.sh is the recipe.

OSTREL/libraries holds the libraries linked into the FFmpeg libraries
(zimg, libsoxr, freetype, fribidi, harfbuzz, libass; rubberband in the GPL
bundle only): Debian 12's source packages as downloaded (dpkg-source -x
NAME.dsc unpacks each with Debian's patches), Ostrel's patches for them in
OSTREL/libraries/patches/PACKAGE (patch -p1, in name order), and the
scripts that build them (build-deps.sh, fetch-debian-source.sh and the
apt-source.sh it sources).
EOF
  # The time of Debian's last changelog entry, so the archive does not
  # change with Ostrel's commits.
  source_epoch=$(dpkg-parsechangelog -l "$src_dir/debian/changelog" -S Timestamp)
  python3 "$root/scripts/make-archive.py" tar.xz "$source_archive" "$tree" --epoch "$source_epoch" \
    --exclude .pc --exclude .patched --exclude .unpacked
  echo "$src_dir $deps_key" > "$source_stamp"
fi
source_sum=$(sha256sum "$source_archive" | cut -d' ' -f1)
echo "$source_archive"

# Ostrel's own source: the tree of the commit (git archive of HEAD), or,
# outside a git checkout, the files of the tree as they are but build/ and
# dist/. Its time is the commit's, so its bytes depend on the tree alone.
ostrel_source_name="ostrel-$version-src"
ostrel_source_archive="$dist/$ostrel_source_name.tar.xz"
tree="$work/ostrel-source/$ostrel_source_name"
mkdir -p "$tree"
if git -C "$root" rev-parse --git-dir > /dev/null 2>&1; then
  git -C "$root" archive --format=tar HEAD | tar -xf - -C "$tree"
else
  (cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name build ! -name dist -print0 |
    tar --null -T - -cf -) | tar -xf - -C "$tree"
fi
python3 "$root/scripts/make-archive.py" tar.xz "$ostrel_source_archive" "$tree" --epoch "$epoch"
ostrel_source_sum=$(sha256sum "$ostrel_source_archive" | cut -d' ' -f1)
echo "$ostrel_source_archive"

index=0
while read -r stage; do
  cat > "$stage/SOURCE.txt" << EOF
The corresponding source of everything in this archive

Ostrel: $ostrel_source_name.tar.xz
(SHA-256 $ostrel_source_sum),
published beside this archive: the Ostrel repository's tree at commit
$OSTREL_COMMIT.
Its scripts (scripts/build.sh, scripts/build-ffmpeg.sh) rebuild this archive
from it on Debian 12; BUILDINFO.txt lists what they used.

FFmpeg: $source_name.tar.xz
(SHA-256 $source_sum),
published beside this archive: FFmpeg $ffmpeg_version with Debian's and Ostrel's
patches applied, as the libraries in lostrel-4 were built from it. It is
Debian's source package ffmpeg $(field "$ffmpeg_record" debian-revision) (in Debian's archive
for bullseye and its security updates, and in Debian's snapshot archive)
with the patches in its OSTREL/patches folder on top. Its OSTREL/libraries
folder holds the source of the libraries linked into them (zimg, libsoxr,
FreeType, FriBidi, HarfBuzz, libass, Rubber Band).

Whoever passes this archive on must make that source available to the
recipients as the licences in LICENSES/ require: publishing
$source_name.tar.xz beside the archive does that.
EOF
  (cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
    while IFS= read -r file; do sha256sum "$file"; done) > "$work/sums"
  mv "$work/sums" "$stage/SHA256SUMS"
  python3 "$root/scripts/make-archive.py" "${formats[$index]}" "${produced[$index]}" "$stage" --epoch "$epoch"
  echo "${produced[$index]}"
  index=$((index + 1))
done < "$work/stages"

# Checksums of every release file in dist/, whichever runs made them.
(cd "$dist" && for file in $(ls ostrel-*.zip ostrel-*.tar.xz ffmpeg-*-ostrel-src.tar.xz 2> /dev/null | LC_ALL=C sort); do
  sha256sum "$file"; done) > "$work/dist-sums"
mv "$work/dist-sums" "$dist/SHA256SUMS"
