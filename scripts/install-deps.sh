#!/usr/bin/env bash
# Installs what building and testing Ostrel needs, from Debian's archive.
# Does nothing when everything is already there. Runs as root, or as a user
# who may use sudo: every command that changes the system goes through sudo
# then, with apt's environment passed on explicitly (sudo resets it).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config nasm dpkg-dev xz-utils patch
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  libsndfile1-dev libpng-dev
  mingw-w64 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32
  libsoundtouch-dev librubberband-dev
  flac python3 git
  ffmpeg
  autoconf automake libtool fonts-dejavu-core
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
add_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1
[ ${#missing[@]} -eq 0 ] && [ "$add_i386" -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null; then
    echo "install-deps: not root and no sudo; run as root or install sudo (missing: ${missing[*]})" >&2
    exit 1
  fi
  as_root=(sudo)
fi
apt_env=(env DEBIAN_FRONTEND=noninteractive)

if [ "$add_i386" -eq 1 ]; then
  echo "install-deps: adding the i386 architecture (for wine32)" >&2
  "${as_root[@]}" dpkg --add-architecture i386
  # wine32 may have been skipped before the architecture existed.
  printf '%s\n' "${missing[@]}" | grep -qx wine32 || missing+=(wine32)
fi
echo "install-deps: installing ${missing[*]}" >&2
"${as_root[@]}" "${apt_env[@]}" apt-get update -q >&2
"${as_root[@]}" "${apt_env[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
