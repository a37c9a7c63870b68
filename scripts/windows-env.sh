#!/usr/bin/env bash
# Wine for the Windows tests, sourced by scripts/build-windows.sh and the tests that run the
# Windows programs. One prefix per build folder, made once; COM1..COM4 of that prefix are the
# links BUILD/wine/ports/com1..com4, which a test points at its own pseudo-terminal (no
# registry change, no restart of Wine per test). An X server (Xvfb) is started for the run when
# no display is given, and ended with Wine's server when the shell that sourced this ends.
#     telvis_wine_start BUILD_DIR      sets WINEPREFIX, WINE, WINESERVER, DISPLAY; makes the
#                                      prefix if it is not there yet
#     telvis_wine_port N PATH          points COMn at PATH (a pseudo-terminal's slave)
#     telvis_wine_path PATH            the Windows name of a Linux path (Z:\...)

telvis_windows_packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine64 nsis xvfb
                         openbox xdotool wmctrl
                         x11-utils imagemagick python3)

telvis_wine_find() {
    local name=$1
    command -v "$name" 2>/dev/null && return 0
    [ -x "/usr/lib/wine/$name" ] && { echo "/usr/lib/wine/$name"; return 0; }
    return 1
}

telvis_wine_stop() {
    [ -n "${WINESERVER:-}" ] && [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k 2>/dev/null || true
    if [ -n "${telvis_xvfb_pid:-}" ]; then
        kill "$telvis_xvfb_pid" 2>/dev/null || true
        wait "$telvis_xvfb_pid" 2>/dev/null || true
        telvis_xvfb_pid=""
    fi
}

# Starts Xvfb on a free display and waits (with a bound) until it says which one it took.
telvis_xvfb_start() {
    local ready
    ready=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
    telvis_xvfb_pid=$!
    local waited=0
    while [ ! -s "$ready" ]; do
        if ! kill -0 "$telvis_xvfb_pid" 2>/dev/null || [ $waited -ge 200 ]; then
            echo "windows-env: Xvfb did not start" >&2
            rm -f "$ready"
            return 1
        fi
        sleep 0.05
        waited=$((waited + 1))
    done
    export DISPLAY=":$(tr -d '\n' <"$ready")"
    rm -f "$ready"
}

telvis_wine_start() {
    local build
    build=$(cd "$1" && pwd)
    WINE=$(telvis_wine_find wine64) || { echo "windows-env: no wine64" >&2; return 1; }
    WINESERVER=$(telvis_wine_find wineserver) || { echo "windows-env: no wineserver" >&2; return 1; }
    export WINE WINESERVER
    export WINEPREFIX="$build/wine"
    export WINEDEBUG=${WINEDEBUG:--all}
    # No Mono or Gecko: the programs need neither, and fetching them is not wanted.
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
    trap telvis_wine_stop EXIT
    if [ -z "${DISPLAY:-}" ]; then telvis_xvfb_start || return 1; fi
    if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -d "$WINEPREFIX/ports" ]; then
        local started=$SECONDS
        mkdir -p "$WINEPREFIX/ports"
        "$WINE" wineboot -i >/dev/null 2>&1
        local n
        for n in 1 2 3 4; do
            ln -sfn /dev/null "$WINEPREFIX/ports/com$n"
            "$WINE" reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$WINEPREFIX/ports/com$n" \
                /f >/dev/null 2>&1
        done
        # The ports are read when Wine's server starts again.
        "$WINESERVER" -w
        "$WINE" wineboot -u >/dev/null 2>&1
        "$WINESERVER" -w
        echo "windows-env: made the Wine prefix $WINEPREFIX in $((SECONDS - started)) s"
    fi
    # Wine's server and its services, started once for the run with nothing of ours open: a
    # program started later then ends when it ends, rather than when a server that it started,
    # and that holds its output open, lets go seconds after.
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    "$WINE" wineboot </dev/null >/dev/null 2>&1
}

telvis_wine_port() {
    ln -sfn "$2" "$WINEPREFIX/ports/com$1"
}

telvis_wine_path() {
    "$WINE" winepath -w "$1" 2>/dev/null
}
