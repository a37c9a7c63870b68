#!/usr/bin/env bash
# Makes the README's pictures of the panel, docs/panel.png and docs/panel@2x.png (twice the
# scale, as on a 192 DPI screen): the real program on a virtual display, against the emulator,
# with the starter settings. Needs a built tree (build/) and no display of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
telvis_setup xvfb x11-utils x11-apps imagemagick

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
