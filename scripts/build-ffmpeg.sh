#!/usr/bin/env bash
# Builds the FFmpeg 4.3 shared libraries that make up a codec folder, for one
# target, in a cache outside the clone keyed by version and configuration.
# Usage: build-ffmpeg.sh linux-x86_64|win32 [--lgpl]
# Prints the install prefix (include/, lib/ or bin/) on standard output.
set -euo pipefail

target=${1:?usage: build-ffmpeg.sh linux-x86_64|win32 [--lgpl]}
licence=gpl
[ "${2:-}" = "--lgpl" ] && licence=lgpl

here=$(cd "$(dirname "$0")" && pwd)
cache_dir=${OSTREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel}
jobs=$(nproc)

common_flags=(
  --disable-programs --disable-doc
  --disable-encoders --disable-decoders --disable-parsers --disable-bsfs
  --disable-muxers --disable-demuxers --disable-protocols --disable-devices
  --disable-avdevice --disable-hwaccels --disable-network --disable-autodetect
  --enable-shared --disable-static
  --enable-avfilter --enable-avformat --enable-swscale --enable-swresample
)
if [ "$licence" = gpl ]; then
  common_flags+=(--enable-gpl --enable-postproc)
else
  common_flags+=(--disable-postproc)
fi

case "$target" in
  linux-x86_64)
    target_flags=(--enable-pthreads)
    ;;
  win32)
    # FFmpeg's resource rule passes windres its preprocessor as one quoted
    # string that current binutils rejects; the wrapper drops that argument
    # and lets windres use its own default preprocessor.
    target_flags=(
      --enable-cross-compile --arch=x86 --target-os=mingw32
      --cross-prefix=i686-w64-mingw32- --enable-w32threads
      --windres="$here/windres-wrapper.sh"
      --extra-ldflags=-static-libgcc
    )
    ;;
  *) echo "build-ffmpeg: unknown target $target" >&2; exit 2 ;;
esac

flags=("${common_flags[@]}" "${target_flags[@]}")
key=$(printf '%s\n' "4.3.7" "$target" "${flags[@]}" "$(cat "$here/windres-wrapper.sh")" | sha256sum | cut -c1-12)
build_root="$cache_dir/ffmpeg-4.3.7-$target-$licence-$key"
prefix="$build_root/install"
if [ -f "$build_root/.done" ]; then
  echo "$prefix"
  exit 0
fi

src_dir=$("$here/fetch-ffmpeg-source.sh" "$cache_dir")
rm -rf "$build_root"
mkdir -p "$build_root/build"
(
  cd "$build_root/build"
  "$src_dir/configure" --prefix="$prefix" "${flags[@]}" > configure.log 2>&1 ||
    { tail -30 configure.log >&2; ffbuild_log=ffbuild/config.log; [ -f "$ffbuild_log" ] && tail -30 "$ffbuild_log" >&2; exit 1; }
  make -j"$jobs" > make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
  make install > install.log 2>&1 || { tail -20 install.log >&2; exit 1; }
) >&2
touch "$build_root/.done"
echo "$prefix"
