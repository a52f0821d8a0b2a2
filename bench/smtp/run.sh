#!/usr/bin/env bash
# SMTP benchmark: the CPU time the client spends in a 10-second wait on a
# server that never answers, and the time to send a 5 MiB message to
# aiosmtpd against Python's smtplib sending the same message, in one run.
# Builds nothing: build first with
#   cmake --preset win32 && cmake --build --preset win32
# BUILD=build/other picks another Windows build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/${BUILD:-build/win32}
bench=$build/bench/smtp/quillo_smtp_bench.exe
if [[ ! -f $bench ]]; then
    echo "no $bench: build the win32 preset first" >&2
    exit 1
fi
source "$root/scripts/wine-env.sh"
trap wine_env_stop EXIT
wine_env_start "$build/wineprefix" headless
/usr/bin/python3 "$root/bench/smtp/bench.py" "$root/scripts/wine-run.sh" "$bench"
