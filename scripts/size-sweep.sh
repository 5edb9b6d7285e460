#!/usr/bin/env bash
# Runs the filters whose options give a size, a count of tiles or a field of
# view through the built library with extreme values (0, 1, -1, 32767,
# 65535, INT_MAX, huge fields of view, expressions with huge results), one
# process per case, on Linux and on the win32 DLL under Wine. Prints one
# line per finding: a crash, a hang (30 s), a slow case (over 2 s) or one
# whose peak memory grew past the library's budget (512 MiB on win32,
# 1 GiB on Linux); the last line is "size-sweep: N cases, M findings".
# Usage: scripts/size-sweep.sh [--linux-only] [--all]   (--all: every case's line)
# Not part of the test command; needs scripts/build.sh first.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
platforms=(linux-x86_64 win32) show_all=0
for arg in "$@"; do
  case "$arg" in
    --linux-only) platforms=(linux-x86_64) ;;
    --all) show_all=1 ;;
    *) echo "size-sweep: unknown option $arg" >&2; exit 2 ;;
  esac
done

values=(0 1 -1 32767 65535 2147483647)
expressions=("'1e9'" "'2^40'" "'iw*100000'" "'-1e9'")
fovs=(0 0.00001 1 90 179.9 180 180.1 270 359.99 360 361 -1 1e9)
templates=(
  "scale=w=%s:h=32" "scale=w=32:h=%s" "scale=w=%s:h=-1"
  "pad=w=%s:h=ih" "pad=w=iw:h=%s" "pad=w=iw+64:h=ih:x=%s"
  "crop=w=%s:h=ih" "crop=w=iw:h=%s" "crop=x=%s"
  "zoompan=s=%sx32:d=1" "zoompan=s=32x%s:d=1" "zoompan=z=%s:d=1"
  "tile=layout=%sx1" "tile=layout=1x%s" "tile=layout=2x2:padding=%s" "tile=layout=2x2:margin=%s"
  "untile=layout=%sx1" "untile=layout=1x%s"
  "v360=e:flat:w=%s" "v360=e:flat:h=%s" "v360=e:flat:w=%s:h=64" "v360=e:flat:w=64:h=%s"
  "v360=e:c3x2:w=%s:h=%s" "v360=e:e:out_stereo=sbs:w=%s:h=32"
  "rotate=a=1:ow=%s:oh=64" "rotate=a=1:ow=64:oh=%s"
  "boxblur=luma_radius=%s" "avgblur=sizeX=%s" "median=radius=%s" "dblur=radius=%s"
  "yaepblur=r=%s" "gblur=sigma=%s" "smartblur=lr=%s" "unsharp=lx=%s"
  "deshake=rx=%s" "deshake=blocksize=%s" "delogo=x=1:y=1:w=%s:h=8" "delogo=x=1:y=1:w=8:h=%s"
  "drawbox=w=%s:h=%s" "drawgrid=w=%s:h=%s" "swaprect=w=%s:h=%s:x1=0:y1=0:x2=8:y2=8"
  "datascope=s=%sx32" "graphmonitor=s=%sx32" "pixscope=w=%s" "oscilloscope=s=%s"
  "histogram=level_height=%s" "histogram=scale_height=%s" "waveform=scale=%s" "vectorscope=x=%s"
  "ciescope=size=%s" "nlmeans=p=%s" "nlmeans=r=%s" "dctdnoiz=n=%s" "showpalette=s=%s"
  "fillborders=left=%s" "fillborders=top=%s" "elbg=l=%s" "tmix=frames=%s" "mestimate=search_param=%s"
  "chromashift=cbh=%s" "rgbashift=rh=%s" "bm3d=block=%s" "scroll=h=%s" "tpad=start=%s"
  "xstack=inputs=2:layout=0_0|%s_0" "split[a][b];[a][b]xstack=inputs=2:layout=0_0|0_%s"
  "color=s=%sx32[c];[in][c]overlay" "color=s=32x%s[c];[in][c]overlay"
  "testsrc=s=%sx32[c];[in][c]overlay" "mandelbrot=s=%sx32[c];[in][c]overlay"
  "cellauto=s=%sx32[c];[in][c]overlay" "life=s=%sx32[c];[in][c]overlay"
  "gradients=s=%sx32[c];[in][c]overlay" "sierpinski=s=%sx32[c];[in][c]overlay"
  "cropdetect=limit=%s" "framestep=step=%s" "loop=loop=1:size=%s"
)
fov_templates=(
  "v360=e:flat:w=640:h_fov=90:v_fov=%s" "v360=e:flat:h=360:h_fov=%s:v_fov=90"
  "v360=e:flat:w=640:h_fov=%s:v_fov=%s" "v360=e:flat:w=640:h=360:d_fov=%s"
  "v360=e:flat:h_fov=%s" "v360=e:fisheye:w=640:h=360:h_fov=%s:v_fov=180"
  "v360=e:dfisheye:ih_fov=%s:iv_fov=%s" "v360=fisheye:e:ih_fov=%s:iv_fov=180"
  "v360=e:stereographic:d_fov=%s" "v360=e:flat:w=32767:h_fov=90:v_fov=%s"
)

cases=()
for template in "${templates[@]}"; do
  for value in "${values[@]}" "${expressions[@]}"; do
    cases+=("${template//%s/$value}")
  done
done
for template in "${fov_templates[@]}"; do
  for value in "${fovs[@]}"; do
    cases+=("${template//%s/$value}")
  done
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%s\n' "${cases[@]}" > "$out/cases"

run_one() {  # platform budget_kib text
  local platform=$1 budget=$2 text=$3 line rc
  if [ "$platform" = win32 ]; then
    line=$(timeout 30 wine "$root/build/win32/tools/size_sweep/ostrel_size_sweep.exe" \
      "$(winepath -w "$root/dist/win32/ostrel.dll")" "$text" 2>/dev/null)
  else
    line=$(timeout 30 "$root/build/linux-x86_64/tools/size_sweep/ostrel_size_sweep" \
      "$root/dist/linux-x86_64/libostrel.so" "$text" 2>/dev/null)
  fi
  rc=$?
  line=$(tr -d '\r' <<< "$line" | tail -1)
  local verdict=ok
  if [ "$rc" = 124 ]; then verdict=hang
  elif [ "$rc" != 0 ] || [[ "$line" != result=* ]]; then verdict="crash(rc=$rc)"
  else
    local ms peak before
    ms=$(sed -n 's/.* ms=\([0-9.]*\).*/\1/p' <<< "$line")
    peak=$(sed -n 's/.* peak_kib=\([0-9-]*\).*/\1/p' <<< "$line")
    before=$(sed -n 's/.* before_kib=\([0-9-]*\).*/\1/p' <<< "$line")
    if awk -v ms="$ms" 'BEGIN { exit !(ms > 2000) }'; then verdict=slow; fi
    if [ $((peak - before)) -gt "$budget" ]; then verdict="$verdict,memory"; fi
  fi
  printf '%s\t%s\t%s\t%s\n' "$platform" "$verdict" "$line" "$text"
}
export -f run_one
export root

if [[ " ${platforms[*]} " == *" win32 "* ]]; then
  export WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX="${OSTREL_WINE_PREFIX:-$HOME/.cache/ostrel/wine-prefix}"
  unset DISPLAY
  [ -f "$WINEPREFIX/system.reg" ] || { wineboot -i > /dev/null 2>&1; wineserver -w; }
fi
jobs=${SWEEP_JOBS:-6}
for platform in "${platforms[@]}"; do
  budget=$((1024 * 1024))
  [ "$platform" = win32 ] && budget=$((512 * 1024))
  tr '\n' '\0' < "$out/cases" |
    xargs -0 -P "$jobs" -I{} bash -c 'run_one "$0" "$1" "$2"' "$platform" "$budget" {} >> "$out/results"
done
if [ "$show_all" = 1 ]; then sort "$out/results"; else grep -v -P '^\S+\tok\t' "$out/results" | sort; fi
total=$(wc -l < "$out/results")
findings=$(grep -c -v -P '^\S+\tok\t' "$out/results")
echo "size-sweep: $total cases, $findings findings"
[ "$findings" = 0 ]
