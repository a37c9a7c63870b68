#!/usr/bin/env bash
# Makes the pictures of the README and the guide: the panel, docs/panel.png and
# docs/panel@2x.png (twice the scale, as on a 192 DPI screen), OPTIONS > SERIAL DEVICES...
# (docs/serial-devices.png, opened from the keyboard as an operator would) and a failure box
# with its details (docs/failure-details.png): the real program on a virtual display, against
# the emulator, with the starter settings. Needs a built tree (build/) and no display of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
telvis_setup xvfb x11-utils x11-apps imagemagick xdotool

work=$(mktemp -d)
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1920x1200x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

build/tools/emulator/telvis-emulator --link "$work/com1" >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/com1" ] && break; sleep 0.05; done

for scale in 1 2; do
    data="$work/data$scale"
    mkdir -p "$data"  # new: the program writes its starter setup
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale build/bin/telvis --data-dir "$data" \
        --port "1=$work/com1" 2>/dev/null &
    panel=$!
    window=""
    for _ in $(seq 100); do
        window=$(xwininfo -root -tree | awk '/"Brennic Telvis"/ {print $1; exit}')
        [ -n "$window" ] && break
        sleep 0.05
    done
    [ -n "$window" ] || { echo "screenshots: the panel did not open" >&2; exit 1; }
    sleep 1  # the start-up transmission fills the boxes
    name=docs/panel.png
    [ "$scale" = 1 ] || name="docs/panel@${scale}x.png"
    xwd -id "$window" -silent | /usr/bin/convert xwd:- "$name"
    kill "$panel"
    wait "$panel" 2>/dev/null || true
    echo "screenshots: $name"
done

# The id of the first window titled $1, waited for.
window_titled() {
    local id=""
    for _ in $(seq 100); do
        id=$(xwininfo -root -tree | awk -v t="\"$1\"" 'index($0, t) {print $1; exit}')
        [ -n "$id" ] && break
        sleep 0.05
    done
    [ -n "$id" ] || { echo "screenshots: no window \"$1\"" >&2; exit 1; }
    echo "$id"
}

shoot() {
    sleep 0.5  # the window paints itself
    xwd -id "$1" -silent | /usr/bin/convert xwd:- "$2"
    echo "screenshots: $2"
}

# SERIAL DEVICES..., from the keyboard: Alt, Right to OPTIONS, Down opens it, then down to the
# item (BEEP, PORT, SERIAL DEVICES...) and Return.
data="$work/data-dialog"
mkdir -p "$data" "$work/config/telvis"
printf 'COM1=%s\nCOM2=/dev/ttyUSB0\n' "$work/com1" >"$work/config/telvis/ports.conf"
XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb build/bin/telvis --data-dir "$data" \
    2>/dev/null &
panel=$!
window=$(window_titled "Brennic Telvis")
sleep 1
xdotool windowfocus --sync "$window"
for key in alt Right Down Down Down Return; do
    xdotool key "$key"
    sleep 0.2
done
shoot "$(window_titled "SERIAL DEVICES")" docs/serial-devices.png
kill "$panel"
wait "$panel" 2>/dev/null || true

# A failure box with its details shown: the start-up on a port whose device is not there.
data="$work/data-failure"
mkdir -p "$data"
QT_QPA_PLATFORM=xcb build/bin/telvis --data-dir "$data" --port 1=/dev/ttyUSB7 2>/dev/null &
panel=$!
box=$(window_titled "THE PROGRAM CAN'T OPEN THE SERIAL PORT")
xdotool windowfocus --sync "$box"
sleep 0.3
xdotool key Tab
sleep 0.2
xdotool key space
shoot "$box" docs/failure-details.png
kill "$panel"
wait "$panel" 2>/dev/null || true
