#!/usr/bin/env bash
# Times the message encoder on a 16 MiB attachment against coreutils base64
# and Python's quopri, in the same run. Builds nothing; build first with
#   cmake --preset bench && cmake --build --preset bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/build/bench/bench/quillo_encode_bench
if [[ ! -x $bench ]]; then
    echo "no $bench: run cmake --preset bench && cmake --build --preset bench" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/encode_oracles.py" "$bench" "$work"
