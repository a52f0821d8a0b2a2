#!/usr/bin/env bash
# Builds Quillo, assembles the program folder dist/Quillo and starts it
# under Wine. --headless runs it on a private Xvfb display instead of yours.
# Other arguments go to Quillo (/s, /p, /i).
#
# It says what it started: the display, the Wine prefix (the one in
# WINEPREFIX, or build/run/wineprefix) and the settings file in it. Ctrl-C
# asks Quillo to end through its stop flag (dist/Quillo/Installer.Flg), as
# its installer does, then stops the prefix's Wine and the private display:
# nothing it started is left running.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh

mode=""
[ "${1:-}" = "--headless" ] && mode=headless && shift

mkdir -p build
log=build/run-build.log
source scripts/build-folders.sh
if [ -n "${QUILLO_REUSE_BUILD:-}" ] && [ -f build/win32/Quillo.exe ]; then
  echo "Using the Quillo.exe built before in build/win32 (QUILLO_REUSE_BUILD is set)"
else
  echo "Building Quillo (the Windows build in build/win32; the first build takes a few minutes, its output goes to $log)"
  if ! { configure_preset win32 && cmake --build --preset win32 --target Quillo; } >"$log" 2>&1; then
    cat "$log"
    echo "The build failed; its output is above and in $log." >&2
    exit 1
  fi
fi

# The program folder: the program and its help as built; the data files
# only where missing, so that a gateway list edited by hand or brought by
# an update file, and the lists Quillo keeps, stay from one start to the
# next (remove one to have data/'s again).
program=dist/Quillo
mkdir -p "$program/downloads" "$program/help"
cp build/win32/Quillo.exe "$program/"
cp help/* "$program/help/"
find data -maxdepth 1 -type f ! -name '.*' -exec cp -n {} "$program/" \;
flag="$program/Installer.Flg"
quillo_pid=""
source scripts/wine-env.sh

# Ends Quillo through its stop flag, which its timer reads every few
# seconds; a Quillo that does not take the flag in time is ended by its id.
stop_quillo() {
  [ -n "$quillo_pid" ] && kill -0 "$quillo_pid" 2>/dev/null || return 0
  echo "Asking Quillo to end (creating $flag)..."
  : >"$flag"
  for _ in $(seq 200); do
    kill -0 "$quillo_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$quillo_pid" 2>/dev/null; then
    echo "Quillo did not take the stop flag within 20 s: ending it."
    kill "$quillo_pid" 2>/dev/null || true
  else
    echo "Quillo has ended."
  fi
  wait "$quillo_pid" 2>/dev/null || true
  rm -f "$flag"  # a flag left behind would end the next start at once
}

wine_started=""
finish() {
  trap - INT TERM EXIT
  [ -n "$wine_started" ] || return 0
  stop_quillo
  echo "Stopping Wine in $WINEPREFIX${_wine_env_xvfb_pid:+ and the display $DISPLAY}."
  wine_env_stop
}
trap finish EXIT
trap 'echo; echo "Stopping (Ctrl-C)."; finish; exit 130' INT TERM

prefix=${WINEPREFIX:-$PWD/build/run/wineprefix}
wine_started=1
wine_env_start "$prefix" $mode
rm -f "$flag"
cat <<EOF

Quillo runs from $PWD/$program
  display:       $DISPLAY$([ -n "$_wine_env_xvfb_pid" ] && echo " (a private Xvfb, process $_wine_env_xvfb_pid)")
  Wine prefix:   $WINEPREFIX
  settings file: $WINEPREFIX/drive_c/windows/QUILLO.INI
Quillo lives in the notification area (the task bar of the Wine desktop):
right-click its icon to open the window.
To stop it: press Ctrl-C here, or "Unload" in Quillo's window, or create
$PWD/$flag.

EOF
# A session of its own: Ctrl-C reaches this script, not Wine, so Quillo ends
# through its stop flag and saves its lists.
setsid wine "$program/Quillo.exe" "$@" </dev/null &
quillo_pid=$!
wait "$quillo_pid" || true
quillo_pid=""
echo "Quillo has ended."
