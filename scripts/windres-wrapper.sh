#!/usr/bin/env bash
# windres front end for FFmpeg's resource rule: drops "--preprocessor VALUE".
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --preprocessor) shift ;;
    --preprocessor=*) ;;
    *) args+=("$1") ;;
  esac
  shift
done
exec i686-w64-mingw32-windres "${args[@]}"
