#!/usr/bin/env bash
# Times the message encoder on a 16 MiB attachment against coreutils base64
# and Python's quopri, in the same run. Builds nothing; build first with
#   cmake --preset bench && cmake --build --preset bench
set -euo pipefail
source "$(dirname "$0")/benchlib.sh"
bench=$(bench_binary quillo_encode_bench)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/encode_oracles.py" "$bench" "$work"
