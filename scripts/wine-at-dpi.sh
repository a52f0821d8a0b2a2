#!/usr/bin/env bash
# Runs a Windows program under Wine as scripts/wine-run.sh does, with the
# display at another DPI: the user's LogPixels is set for the run and put
# back after it, whatever the run's end.
#
#   scripts/wine-at-dpi.sh DPI PROGRAM [ARGUMENTS...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dpi=$1
shift
key='HKCU\Control Panel\Desktop'
reg() { "$here/wine-run.sh" reg "$@" >/dev/null 2>&1; }
old=$("$here/wine-run.sh" reg query "$key" /v LogPixels 2>/dev/null | tr -d '\r' | awk '/LogPixels/ {print $3}')
restore() {
  if [ -n "$old" ]; then reg add "$key" /v LogPixels /t REG_DWORD /d $((old)) /f
  else reg delete "$key" /v LogPixels /f; fi
}
trap restore EXIT
trap 'exit 130' INT TERM
reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f || { echo "wine-at-dpi: cannot set LogPixels" >&2; exit 1; }
"$here/wine-run.sh" "$@"
