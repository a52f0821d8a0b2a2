#!/usr/bin/env bash
# Slow-link benchmark: the time the line is up for 1 and 20 requests over a
# 600 ms round trip, Quillo.exe against msmtp and Python smtplib, beside the
# protocol's floor. Needs the win32 build; installs msmtp from Debian when it
# is missing. Pass --rate 64000 for a 64 kbit/s link.
set -euo pipefail
if ! command -v msmtp >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q msmtp >/dev/null
fi
exec "$(dirname "$0")/../wine_program.sh" slow-link/bench.py "$@"
