#!/usr/bin/env bash
# The whole round trip for a person to watch: a web server on 127.0.0.1
# with a page and a 2 MiB file, a mail server for the gateway and one for
# the user (aiosmtpd), quillo-gateway answering from its Maildir, the
# user's mailbox on Dovecot, and Quillo under Wine requesting both by URL,
# then fetching the replies and decoding them into downloads with no copy
# by hand. Every step is printed; everything it started is
# stopped when it ends (or on Ctrl-C).
#
#   scripts/demo.sh              on your display; Quillo's window shows
#   scripts/demo.sh --headless   on a private virtual display
#   scripts/demo.sh --real-servers   the same through Postfix and Dovecot
#                                (as root), with STARTTLS and logins
#
# It builds what it needs (the native build's quillo-gateway, the Windows
# build's Quillo.exe) and keeps its own Wine prefix in build/demo, so your
# own Quillo settings are not touched. QUILLO_NATIVE_BUILD and
# QUILLO_WIN32_BUILD name other build folders of the two presets;
# QUILLO_REUSE_BUILD=1 takes the programs built there before as they are.
# The downloaded files are kept in build/demo/downloads.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=""
real=""
for arg in "$@"; do
  case "$arg" in
    --headless) mode=headless ;;
    --real-servers) real=1 ;;
    *) echo "usage: scripts/demo.sh [--headless] [--real-servers]" >&2; exit 64 ;;
  esac
done
./scripts/setup.sh

native=${QUILLO_NATIVE_BUILD:-$PWD/build/native}
win32=${QUILLO_WIN32_BUILD:-$PWD/build/win32}
mkdir -p build/demo
log=$PWD/build/demo/build.log
: >"$log"
# What the round trip downloads is copied here when it ends.
export QUILLO_DEMO_DOWNLOADS=$PWD/build/demo/downloads
rm -rf "$QUILLO_DEMO_DOWNLOADS"
source scripts/build-folders.sh

# Each build's output goes to the log, shown only when the build fails.
# With QUILLO_REUSE_BUILD the program built before is taken as it is.
build() {
  local what=$1 program=$2; shift 2
  if [ -n "${QUILLO_REUSE_BUILD:-}" ] && [ -x "$program" ]; then
    echo "== using $program as it was built (QUILLO_REUSE_BUILD is set)"
    return
  fi
  echo "== building $what (output in $log)"
  if ! "$@" >>"$log" 2>&1; then
    cat "$log"
    echo "== building $what failed; its output is above and in $log" >&2
    exit 1
  fi
}
configure_and_build() {
  configure_preset "$1" "$2" && cmake --build "$2" -j2 --target "$3"
}
build "quillo-gateway (the native build, $native)" "$native/src/gateway/quillo-gateway" \
  configure_and_build native "$native" quillo-gateway
build "Quillo.exe (the Windows build, $win32; a few minutes the first time)" "$win32/Quillo.exe" \
  configure_and_build win32 "$win32" Quillo

source scripts/wine-env.sh
trap wine_env_stop EXIT
wine_env_start "$PWD/build/demo/wineprefix" $mode
if [ -n "$real" ]; then
  cat <<EOF
== the round trip on real mail servers (Wine prefix build/demo/wineprefix, display $DISPLAY)
Postfix and Dovecot from Debian run on 127.0.0.1 with configurations of
their own (nothing of this machine's mail set-up is touched). Quillo sends
a page request and a 2 MiB file request through Postfix's submission port
with STARTTLS and a login; Postfix hands them to quillo-gateway through an
alias pipe; the replies go back through Postfix into the user's Dovecot
mailbox, and Quillo's Fetch Replies reads and decodes them.
EOF
  # The test runner's own report goes to a log, shown when a step failed:
  # the demo's lines are the ones told.
  runner_log=$PWD/build/demo/real-servers.log
  if ! QUILLO_DEMO=1 QUILLO_EXE="$win32/Quillo.exe" QUILLO_DATA="$PWD/data" \
      QUILLO_GATEWAY="$native/src/gateway/quillo-gateway" \
      /usr/bin/python3 tests/e2e/mailhost/quillo_real_servers.py \
      RealServers.test_a_page_and_a_file_come_back_through_postfix_and_dovecot 2>"$runner_log"; then
    cat "$runner_log"
    echo "== the round trip FAILED; the report is above and in $runner_log" >&2
    exit 1
  fi
  exit
fi
cat <<EOF
== the round trip (Wine prefix build/demo/wineprefix, display $DISPLAY)
What happens, step by step:
 1. Quillo starts with a user's settings already given (on the My Details,
    Servers, General and Preferences pages of its window; the lines below
    say which).
 2. It requests a page and a file from a web server on this machine: each
    request is a mail to the gateway's mail server. After the first one
    Quillo also mails the user its one-time test message.
 3. quillo-gateway reads its mailbox: it fetches what each request names and
    mails the answers to the user's mail server. Mail that asks for
    nothing, such as the test message, it ignores.
 4. The replies arrive in the user's mailbox on an IMAP server (Dovecot,
    on this machine). Quillo's "Fetch Replies" reads them over TLS with a
    login: the page is saved as text beside its original, and the file,
    which comes back uuencoded in numbered parts, is joined into the
    downloads folder. Nothing is copied by hand.
EOF
args=(--gateway "$native/src/gateway/quillo-gateway")
[ -n "$mode" ] && args+=(--hidden)
QUILLO_EXE="$win32/Quillo.exe" QUILLO_DATA="$PWD/data" \
  /usr/bin/python3 tests/e2e/round_trip.py "${args[@]}"
