#!/usr/bin/env bash
# Builds the external libraries that the FFmpeg bundle links in statically,
# for one target, from Debian 12's source packages (fetch-debian-source.sh),
# with our patches from deps-patches/<package>/ on top of Debian's, into a
# cache folder keyed by the pinned versions, the patches and this recipe.
#   zimg (zscale), libsoxr (aresample=resampler=soxr), freetype + fribidi
#   (drawtext), harfbuzz + libass (ass, subtitles), rubberband (rubberband;
#   linked into the GPL bundle only, by build-ffmpeg.sh)
# Every library is static, without debug information, with assertions off,
# without threads of its own and without reading the environment.
# Usage: build-deps.sh linux-x86_64|win32   (prints the install prefix)
#        build-deps.sh --key                (prints the key of the recipe)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache_dir=${OSTREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel}
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
packages=(zimg libsoxr freetype fribidi harfbuzz libass rubberband)

key=$({ "$here/fetch-debian-source.sh" --list; cat "$0";
  find "$here/deps-patches" -type f -name '*.patch' | LC_ALL=C sort | while read -r patch; do
    echo "${patch#"$here"/}"; cat "$patch"; done; } | sha256sum | cut -c1-12)
if [ "${1:-}" = --key ]; then
  echo "$key"
  exit 0
fi
target=${1:?usage: build-deps.sh linux-x86_64|win32}

case "$target" in
  linux-x86_64)
    host=x86_64-linux-gnu cc=gcc cxx=g++ ar=ar ranlib=ranlib
    arch_flags="-fPIC"
    ;;
  win32)
    host=i686-w64-mingw32 cc=i686-w64-mingw32-gcc cxx=i686-w64-mingw32-g++
    ar=i686-w64-mingw32-ar ranlib=i686-w64-mingw32-ranlib
    arch_flags="-msse2 -mfpmath=sse"
    # Without it, 32-bit gcc calls mingw-w64's x87 floor (two fldcw a call)
    # where x86-64 inlines SSE2 code; Rubber Band's resampler calls floor once
    # a filter tap. floor is exact, so the samples stay the same.
    rubberband_flags="-fno-trapping-math"
    ;;
  *) echo "build-deps: unknown target $target" >&2; exit 2 ;;
esac

build_root="$cache_dir/deps-$target-$key"
prefix="$build_root/install"
if [ -f "$build_root/.done" ]; then
  echo "$prefix"
  exit 0
fi

# Hidden visibility keeps the libraries' own functions out of what the FFmpeg
# libraries export; -ffile-prefix-map keeps the build folder out of them.
cflags="-O2 -DNDEBUG -fvisibility=hidden $arch_flags -ffile-prefix-map=$build_root/="
cxxflags="$cflags -fvisibility-inlines-hidden"
export CC=$cc CXX=$cxx AR=$ar RANLIB=$ranlib
export CFLAGS="$cflags" CXXFLAGS="$cxxflags" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
# The tarballs' dates, not today's, stamp what the builds write.
export SOURCE_DATE_EPOCH=1577836800
configure_common=(--prefix="$prefix" --host="$host" --enable-static --disable-shared)

rm -rf "$build_root"
mkdir -p "$build_root/src" "$prefix/lib/pkgconfig" "$prefix/include"
for package in "${packages[@]}"; do
  source=$("$here/fetch-debian-source.sh" "$cache_dir" "$package")
  cp -a "$source" "$build_root/src/$package"
  for patch in "$here/deps-patches/$package"/*.patch; do
    [ -f "$patch" ] || continue
    patch -d "$build_root/src/$package" -p1 --batch --forward --quiet < "$patch" >&2
  done
done

log() { echo "build-deps: $target: $*" >&2; }
run_logged() {
  local name=$1; shift
  "$@" >> "$build_root/$name.log" 2>&1 || { tail -40 "$build_root/$name.log" >&2; exit 1; }
}

(
  cd "$build_root/src/zimg"
  log zimg
  run_logged zimg autoreconf -fi
  run_logged zimg ./configure "${configure_common[@]}" --disable-testapp --disable-example --disable-unit-test
  run_logged zimg make -j"$jobs"
  run_logged zimg make install
)

(
  # Without OpenMP: soxr would otherwise start a thread team of its own.
  log libsoxr
  mkdir -p "$build_root/src/libsoxr/build"
  cd "$build_root/src/libsoxr/build"
  cmake_system=()
  [ "$target" = win32 ] && cmake_system=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_RC_COMPILER=i686-w64-mingw32-windres)
  run_logged libsoxr cmake .. -G Ninja "${cmake_system[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$cflags" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DWITH_AVFFT=OFF -DWITH_VR32=ON
  run_logged libsoxr ninja -j"$jobs"
  run_logged libsoxr ninja install
)

(
  cd "$build_root/src/freetype"
  log freetype
  run_logged freetype ./configure "${configure_common[@]}" --without-zlib --without-bzip2 \
    --without-png --without-harfbuzz --without-brotli
  run_logged freetype make -j"$jobs"
  run_logged freetype make install
)

(
  cd "$build_root/src/fribidi"
  log fribidi
  run_logged fribidi ./configure "${configure_common[@]}" --disable-docs
  run_logged fribidi make -C lib -j"$jobs"
  run_logged fribidi make -C lib install
  run_logged fribidi make install-pkgconfigDATA
)

(
  # HB_NO_GETENV: neither HB_OPTIONS nor HB_SHAPER_LIST is read.
  cd "$build_root/src/harfbuzz"
  log harfbuzz
  CXXFLAGS="$cxxflags -DHB_NO_GETENV" CFLAGS="$cflags -DHB_NO_GETENV" \
    run_logged harfbuzz ./configure "${configure_common[@]}" --with-freetype=yes --with-glib=no \
    --with-gobject=no --with-cairo=no --with-chafa=no --with-icu=no --with-graphite2=no \
    --with-fontconfig=no --with-uniscribe=no --with-gdi=no --with-directwrite=no --with-coretext=no \
    --disable-introspection --disable-gtk-doc
  # mingw-w64's winpthreads headers are found, but the DLLs must not import
  # its DLL: Windows' own critical sections instead.
  [ "$target" = win32 ] && sed -i '/#define HAVE_PTHREAD /d' config.h
  run_logged harfbuzz make -C src -j"$jobs" libharfbuzz.la
  run_logged harfbuzz make -C src install-libLTLIBRARIES install-pkgincludeHEADERS \
    install-nodist_pkgincludeHEADERS install-pkgconfigDATA
)

(
  # No fontconfig on either target: on Linux fonts come from the folder the
  # filter names (fontsdir) and the file it uses; on Windows DirectWrite
  # finds the system's fonts.
  cd "$build_root/src/libass"
  log libass
  font_provider=(--disable-fontconfig --disable-require-system-font-provider --disable-libunibreak)
  run_logged libass ./configure "${configure_common[@]}" "${font_provider[@]}"
  run_logged libass make -j"$jobs"
  run_logged libass make install
)

(
  # The single-file build: built-in FFT and resampler, no threads, no timing.
  cd "$build_root/src/rubberband"
  log rubberband
  run_logged rubberband "$cxx" $cxxflags ${rubberband_flags:-} -std=c++11 -c single/RubberBandSingle.cpp -o RubberBandSingle.o
  rm -f librubberband.a
  run_logged rubberband "$ar" rcD librubberband.a RubberBandSingle.o
  run_logged rubberband "$ranlib" -D librubberband.a
  cp librubberband.a "$prefix/lib/"
  mkdir -p "$prefix/include/rubberband"
  cp rubberband/RubberBandStretcher.h rubberband/rubberband-c.h "$prefix/include/rubberband/"
  rb_version=$("$here/fetch-debian-source.sh" --list | awk '$1 == "rubberband" { v = $2; sub(/\+.*/, "", v); print v }')
  cat > "$prefix/lib/pkgconfig/rubberband.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: rubberband
Description: Audio time-stretching and pitch-shifting library
Version: $rb_version
Libs: -L\${libdir} -lrubberband
Libs.private: -lstdc++ -lm
Cflags: -I\${includedir}
PC
)

# What went in, for the release's build record.
{
  for package in "${packages[@]}"; do
    echo "$package $("$here/fetch-debian-source.sh" --list | awk -v p="$package" '$1 == p { print $2 }')"
  done
} > "$build_root/versions.txt"
touch "$build_root/.done"
echo "$prefix"
