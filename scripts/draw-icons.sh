#!/usr/bin/env bash
# Draws the program icon resources/quillo.ico: a sealed envelope with a quill
# pen over it, at 32x32 and 16x16 pixels. Needs ImageMagick's convert.
# Run from anywhere: scripts/draw-icons.sh [output.ico]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/resources/quillo.ico}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Colours: envelope paper and its outline, the feather, its shaft and the nib.
paper='#fdf6e3'
edge='#5b4a2f'
feather='#2f6fb5'
feather_light='#7fb0e6'
shaft='#1b2a3a'
nib='#303030'

# 32x32: the envelope fills the lower left, the quill runs from the top right
# corner down to its nib on the envelope's flap.
convert -size 32x32 xc:none \
  -stroke "$edge" -strokewidth 1 -fill "$paper" \
  -draw 'rectangle 1,12 24,28' \
  -fill none -draw 'polyline 1,12 12,21 13,21 24,12' \
  -stroke "$shaft" -fill "$feather" \
  -draw 'polygon 30,1 24,3 19,8 16,13 14,18 19,15 24,11 28,6' \
  -stroke none -fill "$feather_light" \
  -draw 'polygon 29,2 24,5 20,9 17,14 21,11 26,6' \
  -stroke "$shaft" -strokewidth 1 -fill none \
  -draw 'line 30,1 13,20' \
  -stroke "$nib" -strokewidth 2 \
  -draw 'line 13,20 11,23' \
  "PNG32:$work/q32.png"

# 16x16: the same picture with fewer strokes, drawn on whole pixels so that
# it stays sharp in the notification area.
convert -size 16x16 xc:none +antialias \
  -stroke "$edge" -strokewidth 1 -fill "$paper" \
  -draw 'rectangle 0,6 11,15' \
  -fill none -draw 'line 0,6 5,10' -draw 'line 11,6 6,10' \
  -stroke "$feather" -fill "$feather_light" \
  -draw 'polygon 15,0 11,1 8,4 6,8 9,7 12,5 14,2' \
  -stroke "$shaft" -draw 'line 15,0 6,9' \
  -stroke "$nib" -draw 'line 6,9 5,11' \
  "PNG32:$work/q16.png"

convert "$work/q32.png" "$work/q16.png" "ICO:$out"
echo "Wrote $out"

# The tray's other two states, beside the bright one:
# dim (Quillo disabled): the same picture in grey, half transparent;
# sending: the bright picture with a green arrow leaving the envelope.
dir=$(dirname "$out")
for size in 32 16; do
  convert "$work/q$size.png" -modulate 110,0 -channel A -evaluate multiply 0.6 +channel \
    "PNG32:$work/dim$size.png"
done
convert "$work/dim32.png" "$work/dim16.png" "ICO:$dir/quillo-dim.ico"
convert "$work/q32.png" -stroke '#1d6b1d' -fill '#3cb43c' -strokewidth 1 \
  -draw 'polygon 17,24 26,24 26,20 31,26 26,31 26,28 17,28' "PNG32:$work/send32.png"
convert "$work/q16.png" +antialias -stroke none -fill '#2a9a2a' \
  -draw 'polygon 8,12 12,12 12,10 15,13 12,15 12,14 8,14' "PNG32:$work/send16.png"
convert "$work/send32.png" "$work/send16.png" "ICO:$dir/quillo-send.ico"
echo "Wrote $dir/quillo-dim.ico and $dir/quillo-send.ico"
