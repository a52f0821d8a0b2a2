#!/usr/bin/env bash
# Fetch benchmark on a slow link: the line time and the bytes of fetching a
# page reply and a file's 48 replies over a 600 ms round trip (unlimited
# and 64 kbit/s), Quillo against Python's imaplib, beside the protocol's
# floor. Needs the win32 build (its test program runs the fetch).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/wine-env.sh"
build=$root/${BUILD:-build/win32}
trap wine_env_stop EXIT
wine_env_start "$build/wineprefix" headless
exec /usr/bin/python3 "$root/bench/slow-fetch/bench.py" "$root/scripts/wine-run.sh" "$build/tests/quillo_win32_tests.exe" "$@"
