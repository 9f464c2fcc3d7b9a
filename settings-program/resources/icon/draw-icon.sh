#!/bin/sh
# Draws the settings program's icon (resource 128): a blue tile with a sound
# wave above a small keyboard, in 16, 32 and 48 pixels, and writes Kqsetup.ico
# beside this script. Needs ImageMagick 6 (convert). The .ico is kept in the
# repository, so a build never needs ImageMagick; run this only to change it.
#
#   sh settings-program/resources/icon/draw-icon.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One size: S keys_x0 key_w gap keys key_y0 key_y1 black_w black_h wave_w
# Keys and their gaps sit on whole pixels so that the small sizes stay sharp.
draw_size() {
    S=$1 X0=$2 KW=$3 GAP=$4 N=$5 Y0=$6 Y1=$7 BW=$8 BH=$9
    shift 9
    WW=$1
    out="$work/icon-$S.png"
    last=$((S - 1))
    radius=$((S / 6))

    # Tile: a vertical blue gradient inside a rounded square, with a dark rim.
    convert -size "${S}x${S}" gradient:'#3569b8-#142a57' "$work/grad.png"
    convert -size "${S}x${S}" xc:none -fill white \
        -draw "roundrectangle 0,0 $last,$last $radius,$radius" "$work/mask.png"
    convert "$work/grad.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite \
        -fill none -stroke '#0b1836' -strokewidth 1 \
        -draw "roundrectangle 0.5,0.5 $((S - 1)).5,$((S - 1)).5 $radius,$radius" \
        "$work/tile.png"

    # Keyboard: N white keys with gaps, black keys between keys 1-2, 2-3 (and
    # 4-5 when there are five).
    keys=""
    i=0
    while [ "$i" -lt "$N" ]; do
        x=$((X0 + i * (KW + GAP)))
        keys="$keys rectangle $x,$Y0 $((x + KW - 1)),$Y1"
        i=$((i + 1))
    done
    blacks=""
    for after in 1 2 4; do
        [ "$after" -lt "$N" ] || continue
        gap=$((X0 + after * (KW + GAP) - GAP))   # first pixel of the gap after key "after"
        bx=$((gap - (BW - 1) / 2))
        blacks="$blacks rectangle $bx,$Y0 $((bx + BW - 1)),$((Y0 + BH - 1))"
    done

    # Wave: one and a half periods of a sine over the width of the keyboard.
    right=$((X0 + N * KW + (N - 1) * GAP))
    points=$(awk -v l="$X0" -v r="$right" -v s="$S" 'BEGIN {
        pi = atan2(0, -1); cy = s * 0.29; a = s * 0.13; n = 60
        for (k = 0; k <= n; k++) {
            x = l + (r - l) * k / n
            y = cy - a * sin(3 * pi * k / n)
            printf "%s%.2f,%.2f", (k ? " " : ""), x, y
        }
    }')

    convert "$work/tile.png" \
        +antialias -stroke none -fill '#f5f5f2' -draw "$keys" \
        -fill '#111827' -draw "$blacks" \
        -antialias -fill none -stroke '#ffc23a' -strokewidth "$WW" \
        -draw "stroke-linecap round stroke-linejoin round polyline $points" \
        "$out"
}

draw_size 16 2 3 1 3 9 13 2 3 1.6
draw_size 32 4 4 1 5 17 27 3 6 2.4
draw_size 48 7 6 1 5 26 41 4 9 3.2

convert "$work/icon-16.png" "$work/icon-32.png" "$work/icon-48.png" "$here/Kqsetup.ico"
echo "wrote $here/Kqsetup.ico"
