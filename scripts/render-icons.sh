#!/usr/bin/env bash
# Renders the PNG icons of data/icons/ from data/telvis.svg, for desktops whose icon theme
# wants bitmaps beside the scalable icon. Run it after changing the SVG and commit the result.
# The Windows icon, data/telvis.ico, is made of the same bitmaps.
# Needs rsvg-convert (Debian: librsvg2-bin) and ImageMagick's convert (Debian: imagemagick).
set -euo pipefail
cd "$(dirname "$0")/.."
for size in 16 22 24 32 48 64 128 256; do
    dir="data/icons/hicolor/${size}x${size}/apps"
    mkdir -p "$dir"
    rsvg-convert -w "$size" -h "$size" data/telvis.svg -o "$dir/telvis.png"
done
convert $(for size in 16 24 32 48 64 128 256; do echo "data/icons/hicolor/${size}x${size}/apps/telvis.png"; done) \
    data/telvis.ico
