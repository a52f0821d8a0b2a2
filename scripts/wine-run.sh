#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest: quiet, no Mono or Gecko
# prompts, and the build tree's own prefix unless the caller chose one.
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/win32/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
