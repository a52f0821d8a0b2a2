#!/usr/bin/env bash
# Runs a benchmark script (given relative to bench/) that drives the built
# Quillo.exe under Wine, in a private display and the build's Wine prefix.
# Builds nothing: build first with
#   cmake --preset win32 && cmake --build --preset win32
# BUILD=build/other picks another Windows build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/${BUILD:-build/win32}
if [[ ! -f $build/Quillo.exe ]]; then
    echo "no $build/Quillo.exe: build the win32 preset first" >&2
    exit 1
fi
source "$root/scripts/wine-env.sh"
trap wine_env_stop EXIT
wine_env_start "$build/wineprefix" headless
QUILLO_EXE=$build/Quillo.exe QUILLO_DATA=$root/data /usr/bin/python3 "$root/bench/$1" "${@:2}"
