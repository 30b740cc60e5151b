#!/usr/bin/env bash
# Draws the studio's app icons (our own simple marks on each app's accent colour)
# into assets/icons. Needs ImageMagick; the PNGs are committed, so building the
# app does not.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=assets/icons
mkdir -p "$out"
size=256

draw() {  # name background draw-commands...
  local name=$1 bg=$2
  shift 2
  convert -size ${size}x${size} "xc:$bg" -fill white -stroke none "$@" -strip "PNG32:$out/$name.png"
}

# Tamrin, a quiet editor: lines of a page and a caret.
draw tamrin '#B4532A' \
  -draw 'roundrectangle 64,78 192,90 6,6' \
  -draw 'roundrectangle 64,114 176,126 6,6' \
  -draw 'roundrectangle 64,150 150,162 6,6' \
  -draw 'rectangle 162,140 170,186'

# Halvo, cards of a story: two cards, one over the other.
draw halvo '#2F6B5B' \
  -fill 'rgba(255,255,255,0.55)' -draw 'roundrectangle 58,70 162,170 12,12' \
  -fill white -draw 'roundrectangle 94,92 198,192 12,12' \
  -fill '#2F6B5B' -draw 'roundrectangle 110,112 170,120 4,4' -draw 'roundrectangle 110,132 182,140 4,4'

# Kvitka, poetry: a five-petal flower.
draw kvitka '#7A4E9C' \
  -draw 'circle 128,84 128,112' -draw 'circle 170,114 170,142' -draw 'circle 154,164 154,192' \
  -draw 'circle 102,164 102,192' -draw 'circle 86,114 86,142' \
  -fill '#7A4E9C' -draw 'circle 128,130 128,146'

# Vidlik, a writing diary: a month of squares, some filled.
args=()
for row in 0 1 2; do
  for col in 0 1 2 3; do
    x=$((62 + col * 36)); y=$((78 + row * 36))
    if (( (row * 4 + col) % 3 == 0 )); then fill=white; else fill='rgba(255,255,255,0.4)'; fi
    args+=(-fill "$fill" -draw "roundrectangle $x,$y $((x + 26)),$((y + 26)) 6,6")
  done
done
draw vidlik '#3D5A80' "${args[@]}"

# The hub itself, for the desktop: the brand initial on an ink tile, as in the window.
convert -size 256x256 xc:none -fill '#1C1C1A' -draw 'roundrectangle 8,8 248,248 60,60' \
  -fill '#FFFFFF' -font assets/fonts/Lora_500Medium.ttf -pointsize 150 -gravity center \
  -annotate +0+4 'O' -strip PNG32:packaging/ostrel-centre.png
