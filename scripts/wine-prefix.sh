# Sourced by the scripts that run Windows programs under Wine:
#   . scripts/wine-prefix.sh; use_wine_prefix LABEL
# exports the environment of the 32-bit prefix they share (headless, quiet,
# made once and reused) and makes the prefix when it is missing or unfinished.
use_wine_prefix() {
  local label=$1
  export WINEPREFIX="${XDG_CACHE_HOME:-$HOME/.cache}/ostrel/wine-prefix"
  export WINEARCH=win32 WINEDEBUG=-all
  unset DISPLAY WAYLAND_DISPLAY WINEDLLOVERRIDES
  # Wine adds WINEPATH to the programs' PATH: nothing may offer FFmpeg DLLs there.
  unset WINEPATH
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ -d "$WINEPREFIX" ] && ! grep -qs '^#arch=win32' "$WINEPREFIX/system.reg"; then
      echo "$label: $WINEPREFIX is not a finished 32-bit prefix; making it again" >&2
      rm -rf "$WINEPREFIX"
    fi
    if [ ! -d "$WINEPREFIX" ]; then
      echo "$label: creating the Wine prefix $WINEPREFIX" >&2
      # Without Mono and Gecko: nothing here needs them, and their installers would ask.
      WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i > /dev/null 2>&1
      wineserver -w
    fi
  ) 9> "$WINEPREFIX.lock"
}
