#!/usr/bin/env bash
# Clipboard benchmark: from a copied URL to the request accepted by aiosmtpd,
# median over 50 copies, against Python's smtplib sending the same mail over
# a new connection each time, in one run. Needs the win32 build;
# BUILD=build/other picks another Windows build tree.
exec "$(dirname "$0")/../wine_program.sh" clipboard/bench.py
