#!/usr/bin/env bash
# Builds Quillo, assembles the program folder dist/Quillo and starts it
# under Wine. --headless runs it on a private Xvfb display instead of yours.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target dist
source scripts/wine-env.sh
mode=""
[ "${1:-}" = "--headless" ] && mode=headless && shift
trap wine_env_stop EXIT
wine_env_start "${WINEPREFIX:-$HOME/.wine}" $mode
echo "Starting dist/Quillo/Quillo.exe (end it with Unload, or by creating dist/Quillo/Installer.Flg)"
wine dist/Quillo/Quillo.exe "$@"
