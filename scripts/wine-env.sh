# Sourced by test.sh and run.sh: a private Xvfb display and a ready Wine
# prefix. Everything started here is stopped by wine_env_stop.
# Usage: wine_env_start PREFIX [headless]
_wine_env_xvfb_pid=""

wine_env_start() {
  export WINEPREFIX="$1"
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  if [ "${2:-}" = headless ] || [ -z "${DISPLAY:-}" ]; then
    local fdfile
    fdfile=$(mktemp)
    # A session of its own, as Wine's services below: a Ctrl-C in the
    # terminal reaches the script, which ends the program first and then
    # these, instead of pulling the display from under a running program.
    setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
    _wine_env_xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 "$fdfile")"
    rm -f "$fdfile"
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    echo "Preparing the Wine prefix $WINEPREFIX (once, about 20 s)"
    setsid wineboot -i >/dev/null 2>&1 </dev/null
  fi
  # One virtual desktop for every program: windows get frames and the
  # desktop's task bar gives the notification area a home.
  if [ ! -f "$WINEPREFIX/.quillo-desktop" ]; then
    setsid wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    setsid wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
    # The desktop that the preparation started has no task bar: end it, so
    # that the first program gets the desktop just set.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.quillo-desktop"
  fi
  # Wine's own Tahoma gives dialogs the metrics they have on Windows.
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  [ -f "$fonts/tahoma.ttf" ] || cp /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
  # A persistent server, and Wine's background services started now with
  # their output going nowhere: started later by a test, they would hold the
  # test runner's output pipe open and it would wait for them forever.
  setsid wineserver -p >/dev/null 2>&1 </dev/null || true
  setsid wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

wine_env_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
  if [ -n "$_wine_env_xvfb_pid" ]; then
    kill "$_wine_env_xvfb_pid" 2>/dev/null
    wait "$_wine_env_xvfb_pid" 2>/dev/null
    _wine_env_xvfb_pid=""
  fi
  return 0
}
