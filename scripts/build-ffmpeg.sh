#!/usr/bin/env bash
# Builds the FFmpeg 4.3 shared libraries that make up a codec folder, for one
# target, in a cache outside the clone keyed by version, configuration,
# patches and this recipe.
# Usage: build-ffmpeg.sh linux-x86_64|win32 [--lgpl] [--stock]
#   --lgpl   leave out FFmpeg's GPL-only parts
#   --stock  a plain FFmpeg as a player might ship its own: LGPL, FFmpeg's
#            usual library names, Debian's patches only, few filters (for the
#            tests that put such a build beside or instead of the bundle)
# Prints the install prefix (include/, lib/ or bin/) on standard output. The
# build root ($prefix/../..) holds ostrel-build.txt, which records how the
# libraries were made.
set -euo pipefail

target=${1:?usage: build-ffmpeg.sh linux-x86_64|win32 [--lgpl] [--stock]}
shift
licence=gpl variant=bundle
for arg in "$@"; do
  case "$arg" in
    --lgpl) licence=lgpl ;;
    --stock) licence=lgpl variant=stock ;;
    *) echo "build-ffmpeg: unknown option $arg" >&2; exit 2 ;;
  esac
done

here=$(cd "$(dirname "$0")" && pwd)
cache_dir=${OSTREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel}
jobs=$(nproc)
version=4.3.7

# Without debug information and with the source named by a relative path,
# nothing of the build machine's folders ends up in the libraries.
common_flags=(
  --disable-programs --disable-doc --disable-debug
  --disable-encoders --disable-decoders --disable-parsers --disable-bsfs
  --disable-muxers --disable-demuxers --disable-protocols --disable-devices
  --disable-avdevice --disable-hwaccels --disable-network --disable-autodetect
  --enable-shared --disable-static
  --enable-avfilter --enable-avformat --enable-swscale --enable-swresample
)
if [ "$variant" = stock ]; then
  common_flags+=(--disable-postproc --disable-filters
    --enable-filter=buffer,buffersink,abuffer,abuffersink,format,aformat,scale,aresample
    --enable-filter=null,anull,hflip,vflip,volume,atempo,asetnsamples)
elif [ "$licence" = gpl ]; then
  # The private suffix keeps the bundle's files from being taken for a
  # player's own FFmpeg of the same version, and the player's for ours.
  common_flags+=(--build-suffix=-ostrel --enable-gpl --enable-postproc)
else
  common_flags+=(--build-suffix=-ostrel --disable-postproc)
fi
if [ "$variant" != stock ]; then
  # External libraries from build-deps.sh, linked in statically. The
  # subtitles filter reads its file through libavformat: the subtitle
  # demuxers and decoders it needs and the file protocol come with it.
  # The paths are relative to the build folder, so that the configuration
  # string FFmpeg keeps in its libraries names no folder of this machine.
  common_flags+=(--enable-libzimg --enable-libsoxr --enable-libfreetype --enable-libfribidi
    --enable-libass --pkg-config=pkg-config --pkg-config-flags=--static
    --extra-cflags=-I../deps/include --extra-ldflags=-L../deps/lib --extra-libs=-lm
    --enable-demuxer=ass,srt --enable-decoder=ass,ssa,srt,subrip,text --enable-protocol=file)
  # Rubber Band is GPL: the LGPL bundle leaves it out.
  [ "$licence" = gpl ] && common_flags+=(--enable-librubberband)
fi

case "$target" in
  linux-x86_64)
    target_flags=(--enable-pthreads)
    # The static libraries' symbols stay inside the shared objects.
    [ "$variant" != stock ] && target_flags+=("--extra-ldflags=-Wl,--exclude-libs,ALL" "--extra-libs=-lstdc++")
    ;;
  win32)
    # FFmpeg's resource rule passes windres its preprocessor as one quoted
    # string that current binutils rejects; the wrapper (found on PATH under
    # a fixed name) drops that argument and lets windres use its own.
    # Every CPU that runs a supported Windows has SSE2: the C code's float
    # maths uses it instead of the x87 unit; the assembly keeps choosing its
    # code by run-time CPU detection.
    target_flags=(
      --enable-cross-compile --arch=x86 --target-os=mingw32
      --cross-prefix=i686-w64-mingw32- --enable-w32threads
      --windres=ostrel-windres
      "--extra-cflags=-msse2 -mfpmath=sse"
      "--extra-ldflags=-static-libgcc -Wl,--no-insert-timestamp"
    )
    # zimg and Rubber Band are C++: their runtime goes into the DLLs, which
    # then still import only Windows' own DLLs. A folder searched first that
    # holds only the static libstdc++ makes every -lstdc++ (the checks' own
    # too) take it.
    [ "$variant" != stock ] && target_flags+=(--extra-ldflags=-L../static-cxx --extra-libs=-lstdc++)
    ;;
  *) echo "build-ffmpeg: unknown target $target" >&2; exit 2 ;;
esac
flags=("${common_flags[@]}" "${target_flags[@]}")

patches=()
if [ "$variant" != stock ]; then
  for patch in "$here"/ffmpeg-patches/*.patch; do
    [ -f "$patch" ] && patches+=("$patch")
  done
fi
patch_key=$({ printf '%s\n' "$version"; for patch in ${patches[@]+"${patches[@]}"}; do
  basename "$patch"; cat "$patch"; done; } | sha256sum | cut -c1-12)
deps_key=none
[ "$variant" != stock ] && deps_key=$("$here/build-deps.sh" --key)
key=$(printf '%s\n' "$version" "$target" "${flags[@]}" "$patch_key" "$deps_key" "$(cat "$here/windres-wrapper.sh")" "$(cat "$0")" |
  sha256sum | cut -c1-12)
build_root="$cache_dir/ffmpeg-$version-$target-$licence-$variant-$key"
prefix="$build_root/install/usr"
if [ -f "$build_root/.done" ]; then
  echo "$prefix"
  exit 0
fi

# One build at a time per cache: several clones may share it.
mkdir -p "$cache_dir"
exec 9> "$cache_dir/.build.lock"
flock 9
if [ -f "$build_root/.done" ]; then
  echo "$prefix"
  exit 0
fi

debian_source=$("$here/fetch-ffmpeg-source.sh" "$cache_dir")
deps_prefix=""
[ "$variant" != stock ] && deps_prefix=$("$here/build-deps.sh" "$target")
# Our patches go on top of Debian's, in a tree of their own.
patched_root="$cache_dir/source-$version-ostrel-$patch_key"
src_dir="$patched_root/ffmpeg-$version"
if [ ! -f "$src_dir/.patched" ]; then
  rm -rf "$patched_root"
  mkdir -p "$patched_root"
  cp -a "$debian_source" "$src_dir"
  rm -f "$src_dir/.unpacked"
  for patch in ${patches[@]+"${patches[@]}"}; do
    echo "build-ffmpeg: applying $(basename "$patch")" >&2
    patch -d "$src_dir" -p1 --batch --forward --quiet < "$patch" >&2
  done
  touch "$src_dir/.patched"
fi

rm -rf "$build_root"
mkdir -p "$build_root/build" "$build_root/tools"
[ -n "$deps_prefix" ] && ln -s "$deps_prefix" "$build_root/deps"
if [ -n "$deps_prefix" ] && [ "$target" = win32 ]; then
  mkdir -p "$build_root/static-cxx"
  cp "$(i686-w64-mingw32-g++ -print-file-name=libstdc++.a)" "$build_root/static-cxx/"
fi
cp "$here/windres-wrapper.sh" "$build_root/tools/ostrel-windres"
chmod +x "$build_root/tools/ostrel-windres"
relative_configure=$(realpath --relative-to="$build_root/build" "$src_dir")/configure
(
  cd "$build_root/build"
  export PATH="$build_root/tools:$PATH"
  # The install strips the libraries, and strip stamps a PE file with the
  # current time unless told a date: the source package's own.
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$debian_source/debian/changelog" -STimestamp)
  export SOURCE_DATE_EPOCH
  # Only the libraries build-deps.sh made, never the system's own.
  export PKG_CONFIG_LIBDIR="$build_root/deps/lib/pkgconfig" PKG_CONFIG_PATH=""
  "$relative_configure" --prefix=/usr "${flags[@]}" > configure.log 2>&1 ||
    { tail -30 configure.log >&2; ffbuild_log=ffbuild/config.log; [ -f "$ffbuild_log" ] && tail -30 "$ffbuild_log" >&2; exit 1; }
  make -j"$jobs" > make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
  make install DESTDIR="$build_root/install" > install.log 2>&1 || { tail -20 install.log >&2; exit 1; }
) >&2

# How these libraries were made, for the release's build record.
case "$target" in
  linux-x86_64) cc=gcc ;;
  win32) cc=i686-w64-mingw32-gcc ;;
esac
{
  echo "version: $version"
  echo "debian-revision: $(sed -n '1s/.*(\(.*\)).*/\1/p' "$debian_source/debian/changelog")"
  echo "orig-sha256: $("$here/fetch-ffmpeg-source.sh" --orig-sha256)"
  echo "variant: $licence-$variant"
  # Quoted as a shell would need it, so the line can be run again as it stands.
  echo "configure: $(printf '%q ' --prefix=/usr "${flags[@]}" | sed 's/ $//')"
  echo "debian-patches: $(grep -v '^#' "$debian_source/debian/patches/series" | tr '\n' ' ' | sed 's/ $//')"
  echo -n "patches:"
  for patch in ${patches[@]+"${patches[@]}"}; do echo -n " $(basename "$patch")"; done
  echo
  if [ -n "$deps_prefix" ]; then
    # Each external library's Debian version and the SHA-256 of its files.
    while read -r package package_version; do
      [ "$package" = rubberband ] && [ "$licence" != gpl ] && continue
      echo -n "library: $package $package_version"
      "$here/fetch-debian-source.sh" --list | awk -v p="$package" '
        /^[^ ]/ { on = ($1 == p); next }
        on && NF { split($1, f, ":"); if (f[1] !~ /\.(dsc|asc)$/) printf " %s=%s", f[1], f[2] }'
      echo
    done < "${deps_prefix%/install}/versions.txt"
  fi
  echo "cc: $("$cc" --version | head -n 1)"
  echo "source: $src_dir"
} > "$build_root/ostrel-build.txt"
touch "$build_root/.done"
echo "$prefix"
