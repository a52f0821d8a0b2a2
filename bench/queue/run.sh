#!/usr/bin/env bash
# Queue benchmark: 200 queued requests sent by Quillo.exe's "Send Queue" to
# aiosmtpd, requests per second against Python's smtplib sending the same
# mails over a new connection each, in one run. Needs the win32 build;
# BUILD=build/other picks another Windows build tree.
exec "$(dirname "$0")/../wine_program.sh" queue/bench.py
