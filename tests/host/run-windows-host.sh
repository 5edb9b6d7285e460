#!/usr/bin/env bash
# Runs the 32-bit Windows host under wine, headless, from a folder laid out
# as dist/win32/ is (ostrel-host.exe beside ostrel.dll and lostrel-N/): the
# demo, a WAV through `audio` with its pitch checked, the Y4M from the demo
# through `video`, and one WAV encoding the built-in reader refuses.
# Usage: tests/host/run-windows-host.sh [DIST_FOLDER]   (default dist/win32)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:-$root/dist/win32}" && pwd)
for file in ostrel-host.exe ostrel.dll; do
  [ -f "$dist/$file" ] || { echo "run-windows-host: $dist/$file is missing (run scripts/build.sh)" >&2; exit 1; }
done

export WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${OSTREL_WINE_HOST_PREFIX:-$HOME/.cache/ostrel/wine-host}"
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i > /dev/null 2>&1
  wineserver -w
fi

work=$(mktemp -d)
trap 'wineserver -k > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
failures=0 passes=0
check() {  # check NAME CONDITION-COMMAND...
  local name=$1; shift
  if "$@"; then passes=$((passes + 1)); echo "ok: $name"; else failures=$((failures + 1)); echo "FAILED: $name" >&2; fi
}
host() {  # runs the host; its exit code in $status, output in $work/out, $work/err
  set +e
  wine "$dist/ostrel-host.exe" "$@" > "$work/out" 2> "$work/err"
  status=$?
  set -e
  tr -d '\r' < "$work/out" > "$work/out.txt"
  tr -d '\r' < "$work/err" > "$work/err.txt"
}
python=$(command -v python3)

# The demo: files written, the tone's fundamental near 440 / 1.5, every frame mirrored.
host demo "$(winepath -w "$work/demo" 2>/dev/null)"
check "demo exits 0" test "$status" -eq 0
cat "$work/out.txt"
check "demo wrote its inputs and results" test -s "$work/demo/tone.wav" -a -s "$work/demo/tone-processed.wav" \
  -a -s "$work/demo/picture.y4m" -a -s "$work/demo/picture-processed.y4m"
check "demo writes no PNG in this build" test ! -e "$work/demo/summary.png"
after_hz=$(sed -n 's/.*fundamental: [0-9.]* Hz before, \([0-9.]*\) Hz after.*/\1/p' "$work/out.txt")
check "demo's tone comes back near 293 Hz (measured ${after_hz:-nothing})" \
  "$python" -c "import sys; sys.exit(0 if abs(float('${after_hz:-0}') - 440 / 1.5) < 3 else 1)"
check "demo's frames are all mirror images" grep -q "mirror images of their input: 100 of 100 frames" "$work/out.txt"

# audio: a 24-bit WAV, measured here by zero crossings, independently of the host.
"$python" "$root/tests/host/host_media.py" tone "$work/tone24.wav" --bits 24 --rate 48000 --seconds 2
host audio "$(winepath -w "$work/tone24.wav")" "$(winepath -w "$work/tone24-slow.wav")" --tempo 150
check "audio exits 0" test "$status" -eq 0
cat "$work/out.txt"
check "audio keeps 24-bit PCM" "$python" "$root/tests/host/host_media.py" expect-wav "$work/tone24-slow.wav" --bits 24
pitch=$("$python" "$root/tests/host/host_media.py" pitch "$work/tone24-slow.wav")
check "audio at tempo 150 comes back near 293 Hz (measured $pitch)" \
  "$python" -c "import sys; sys.exit(0 if abs($pitch - 440 / 1.5) < 6 else 1)"

# video: the demo's picture through hflip.
host video "$(winepath -w "$work/demo/picture.y4m")" "$(winepath -w "$work/flipped.y4m")" --filter hflip
check "video exits 0 with every frame filtered" grep -q "frames: 100 filtered, 0 unchanged" "$work/out.txt"
check "video output mirrors its input" "$python" "$root/tests/host/host_media.py" expect-mirror \
  "$work/demo/picture.y4m" "$work/flipped.y4m"

# A WAV encoding the built-in reader does not take (A-law).
"$python" "$root/tests/host/host_media.py" tone "$work/alaw.wav" --format-tag 6
host audio "$(winepath -w "$work/alaw.wav")" "$(winepath -w "$work/alaw-out.wav")"
check "an A-law WAV is refused with exit 3" test "$status" -eq 3
check "the refusal names the file and the encoding" grep -q "alaw.wav: unsupported WAV encoding (format tag 0x0006)" "$work/err.txt"
check "the refusal leaves no output" test ! -e "$work/alaw-out.wav"

# check: a working, a skipped and a failing text, with FFmpeg's messages
# captured from the bundle's own libavutil.
host check --filter hflip --chain volume=0.5
check "check of a working text exits 0" test "$status" -eq 0
check "check reports the working output" grep -q "builds: yes; its output is yuv420p 640x360" "$work/out.txt"
host check --chain "volume=0.5,dynaudnorm,bs2b=fcut=700"
check "check of skipped items exits 5" test "$status" -eq 5
check "check names a bare name" grep -q 'item 2 "dynaudnorm": skipped, a bare name without "="' "$work/out.txt"
check "check names a filter the bundle lacks" grep -q 'item 3 "bs2b=fcut=700": skipped, the bundle has no filter' "$work/out.txt"
host check --filter "lut3d=file=C\\\\:/no/such.cube"
check "check of a failing text exits 1" test "$status" -eq 1
check "check shows FFmpeg's own message" grep -q "FFmpeg error: .*C:/no/such.cube: No such file" "$work/out.txt"

# No-op frames: null passes every picture on unchanged.
host video "$(winepath -w "$work/demo/picture.y4m")" "$(winepath -w "$work/null.y4m")" --filter null
check "video counts frames unchanged despite 1" grep -q "note    100 of the 100 filtered frames came back as they went in" "$work/out.txt"

# This build writes WAV only: another extension is refused before anything is written.
host audio "$(winepath -w "$work/tone24.wav")" "$(winepath -w "$work/tone24.flac")"
check "a .flac output is refused with exit 3" test "$status" -eq 3
check "the refusal says what this build writes" grep -q "this build writes WAV only (.wav), not .flac" "$work/err.txt"
check "the refusal leaves no output" test ! -e "$work/tone24.flac"

# --version: this program's, the DLL's (from its VERSIONINFO) and the FFmpeg
# DLLs' the library loaded.
version=$(sed -n 's/^project(Ostrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
host --version
check "--version exits 0" test "$status" -eq 0
cat "$work/out.txt"
check "--version names the host's version $version" grep -qx "ostrel-host $version" "$work/out.txt"
check "--version reads the DLL's version resource" grep -q "ostrel\.dll: Ostrel $version\$" "$work/out.txt"
for expected in "avfilter +7" "avutil +56" "avcodec +58"; do
  check "--version names the loaded lib${expected%% *}" \
    grep -Eq "^  lib$expected\.[0-9]+\.[0-9]+ +[^ ]*${expected%% *}[^ ]*\.dll\$" "$work/out.txt"
done

echo "windows host: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
