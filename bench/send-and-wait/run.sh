#!/usr/bin/env bash
# Send and Wait benchmark: the line time of one session that sends ten page
# requests and a 2 MiB file request and waits for the replies, against the
# two sessions of Send Queue and a later Fetch Replies, on the real mail
# host of the tests behind a 600 ms round trip (unlimited and 64 kbit/s),
# beside the floor. Needs the win32 build and quillo-gateway of the native
# build (QUILLO_GATEWAY names another); runs as root, as Postfix does.
# Pass --rates unlimited for the quick half. About 15 minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export QUILLO_GATEWAY=${QUILLO_GATEWAY:-$root/build/native/src/gateway/quillo-gateway}
exec "$root/bench/wine_program.sh" send-and-wait/bench.py "$@"
