#!/usr/bin/env bash
# Builds the FFmpeg bundles and the library for Linux x86_64 and 32-bit
# Windows, and lays out dist/<target>/ with the library beside lostrel-4/.
# Usage: scripts/build.sh [--lgpl] [--linux-only] [--no-tests]
#   --no-tests  only what dist/ holds (the library and ostrel-host), and not
#               the stock FFmpeg the tests put beside the bundle
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
licence_flag="" targets=(linux-x86_64 win32) tests=ON
for arg in "$@"; do
  case "$arg" in
    --lgpl) licence_flag=--lgpl ;;
    --linux-only) targets=(linux-x86_64) ;;
    --no-tests) tests=OFF ;;
    *) echo "build.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
jobs=$(nproc)

for target in "${targets[@]}"; do
  prefix=$("$root/scripts/build-ffmpeg.sh" "$target" $licence_flag)
  # A player's own FFmpeg under the usual names, for the tests only.
  stock_prefix="" stock_folder="$root/build/$target-stock-ffmpeg"
  if [ "$tests" = ON ]; then
    stock_prefix=$("$root/scripts/build-ffmpeg.sh" "$target" --stock)
    rm -rf "$stock_folder"
    mkdir -p "$stock_folder"
  fi
  dist="$root/dist/$target"
  codec_folder="$dist/lostrel-4"
  rm -rf "$dist"
  mkdir -p "$codec_folder"
  case "$target" in
    linux-x86_64)
      # Each library under its soname, which is the name the loader opens.
      for lib in "$prefix"/lib/lib*.so.*; do
        name=$(basename "$lib")
        [[ "$name" =~ ^lib[a-z]+(-ostrel)?\.so\.[0-9]+$ ]] && cp -L "$lib" "$codec_folder/$name"
      done
      if [ -n "$stock_prefix" ]; then
        for lib in "$stock_prefix"/lib/lib*.so.*; do
          name=$(basename "$lib")
          [[ "$name" =~ ^lib[a-z]+\.so\.[0-9]+$ ]] && cp -L "$lib" "$stock_folder/$name"
        done
      fi
      ;;
    win32)
      cp "$prefix"/bin/*-[0-9]*.dll "$codec_folder/"
      [ -z "$stock_prefix" ] || cp "$stock_prefix"/bin/*-[0-9]*.dll "$stock_folder/"
      ;;
  esac
  # The font drawtext, ass and subtitles can be pointed at on any machine.
  mkdir -p "$codec_folder/fonts"
  cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$codec_folder/fonts/"
  build_dir="$root/build/$target"
  mkdir -p "$root/build"
  # The tree is the preset of the same name (CMakePresets.json); what this
  # run chose is passed on top.
  (cd "$root" && cmake --preset "$target" -DOSTREL_BUILD_TESTS=$tests \
    -DOSTREL_FFMPEG_PREFIX="$prefix" -DOSTREL_CODEC_FOLDER="$codec_folder" \
    -DOSTREL_STOCK_CODEC_FOLDER="$stock_folder") > "$build_dir.configure.log" 2>&1 ||
    { cat "$build_dir.configure.log" >&2; exit 1; }
  cmake --build "$build_dir" -j"$jobs"
  case "$target" in
    linux-x86_64) cp "$build_dir/src/libostrel.so" "$dist/" ;;
    win32) cp "$build_dir/src/ostrel.dll" "$dist/" ;;
  esac
  for tool in "$build_dir"/host/ostrel-host "$build_dir"/host/ostrel-host.exe; do
    [ -f "$tool" ] && cp "$tool" "$dist/"
  done
  # Shipped stripped, with the debug information beside each binary.
  case "$target" in
    linux-x86_64) "$root/scripts/strip-for-dist.sh" "$target" "$dist" libostrel.so ostrel-host ;;
    win32) "$root/scripts/strip-for-dist.sh" "$target" "$dist" ostrel.dll ostrel-host.exe ;;
  esac
  if [ "$target" = win32 ]; then
    # An import library for linkers that take one (MSVC's link.exe, mingw's
    # ld), made from the export list the DLL is linked with.
    cp "$root/src/boundary/ostrel.def" "$dist/"
    (cd "$dist" && i686-w64-mingw32-dlltool --deterministic-libraries --temp-prefix ostrel-implib \
      -d ostrel.def -l ostrel.lib -D ostrel.dll)
  fi
  echo "build.sh: $dist ready" >&2
done
