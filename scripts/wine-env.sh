# Sourced by the Windows scripts: a headless wine prefix in build-win/wine and one warm wine
# server for the whole run. wine's server inherits the standard streams of the first wine
# process; started with them on /dev/null it never holds a pipe that CTest or a `$(...)` reads,
# which would otherwise wait for it. wine_stop must run on every way out (a trap).
export WINEPREFIX="${WINEPREFIX:-$PWD/build-win/wine}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY

wine_start() {
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}
