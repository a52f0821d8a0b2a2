#!/usr/bin/env bash
# The gateway under load, in one run: requests per second of one host on
# its state folder (the reference), one host on Redis and three hosts on one
# Redis, each with 20 pipe processes at a time in all (one machine's cores
# bound all three: more machines add cores, which this run cannot show),
# quillo-gateway started once per mail as a mail server's pipe starts it,
# against a local web server and SMTP sink; no sender passes a limit.
# Targets: each Redis run at least 0.85 times the folder run. From Redis's
# own counters (its commands and processor time per request) the run
# estimates how many such hosts one Redis serves.
#
#   REQUESTS=1000 bench/gateway/run-load.sh
#
# Builds nothing; build first with
#   cmake --preset bench && cmake --build --preset bench --target quillo-gateway
set -euo pipefail
source "$(dirname "$0")/../benchlib.sh"
gateway=${QUILLO_BENCH_BUILD:-$root/build/bench}/src/gateway/quillo-gateway
[[ -x $gateway ]] || { echo "gateway/run-load: no $gateway; build the bench preset first" >&2; exit 1; }
command -v redis-server >/dev/null || { echo "gateway/run-load: redis-server is not installed" >&2; exit 1; }
exec /usr/bin/python3 "$root/tests/gateway_hosts/gateway_hosts.py" "$gateway" bench --requests "${REQUESTS:-1000}"
