#!/usr/bin/env bash
# IMAP benchmark: gateway replies fetched from Dovecot over TLS and decoded.
# A 2 MiB file in 48 mails and a 40 MiB file in 700, uuencoded and split as
# the gateway does, delivered among 100 other mails into a Dovecot that the
# benchmark starts on 127.0.0.1; fetched and decoded by Python's imaplib
# and uudeview (the reference) and by Quillo's IMAP client (the Windows
# tests' ImapBench.FetchAndDecode under Wine) in the same run: time on the
# clock and peak memory side by side. Targets: ratio = quillo / reference
# at most 1.0, peak memory at most 64 MiB.
# Builds nothing: without a Windows build, or when its test program has no
# such case, only the reference runs. Build first with
#   cmake --preset win32 && cmake --build --preset win32
# BUILD=build/other picks another Windows build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/setup.sh"  # Dovecot, uudeview, sharutils
build=$root/${BUILD:-build/win32}
tests=$build/tests/quillo_win32_tests.exe
quillo=()
if [[ -f $tests ]]; then
    source "$root/scripts/wine-env.sh"
    trap wine_env_stop EXIT
    wine_env_start "$build/wineprefix" headless
    quillo=("$root/scripts/wine-run.sh" "$tests")
fi
/usr/bin/python3 "$root/bench/imap/bench.py" "${quillo[@]}"
