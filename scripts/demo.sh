#!/usr/bin/env bash
# The whole round trip for a person to watch: a web server on 127.0.0.1
# with a page and a 2 MiB file, a mail server for the gateway and one for
# the user (aiosmtpd), quillo-gateway answering from its Maildir, and
# Quillo under Wine requesting both by URL, then joining the file's parts
# in the UUDecoder wizard. Every step is printed; everything it started is
# stopped when it ends (or on Ctrl-C).
#
#   scripts/demo.sh              on your display; Quillo's window shows
#   scripts/demo.sh --headless   on a private virtual display
#
# It builds what it needs (the native build's quillo-gateway, the Windows
# build's Quillo.exe) and keeps its own Wine prefix in build/demo, so your
# own Quillo settings are not touched. QUILLO_NATIVE_BUILD and
# QUILLO_WIN32_BUILD name other build folders of the two presets.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=""
case "${1:-}" in
  --headless) mode=headless ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--headless]" >&2; exit 64 ;;
esac
./scripts/setup.sh

native=${QUILLO_NATIVE_BUILD:-$PWD/build/native}
win32=${QUILLO_WIN32_BUILD:-$PWD/build/win32}

echo "== building quillo-gateway (native build, $native)"
cmake --preset native -B "$native" >/dev/null
cmake --build "$native" -j2 --target quillo-gateway
echo "== building Quillo.exe (Windows build, $win32)"
cmake --preset win32 -B "$win32" >/dev/null
cmake --build "$win32" -j2 --target Quillo

source scripts/wine-env.sh
trap wine_env_stop EXIT
wine_env_start "$PWD/build/demo/wineprefix" $mode
echo "== the round trip (Wine prefix build/demo/wineprefix, display $DISPLAY)"
args=(--gateway "$native/src/gateway/quillo-gateway")
[ -n "$mode" ] && args+=(--hidden)
QUILLO_EXE="$win32/Quillo.exe" QUILLO_DATA="$PWD/data" \
  /usr/bin/python3 tests/e2e/round_trip.py "${args[@]}"
