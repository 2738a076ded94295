#!/usr/bin/env bash
# A recording made with `tq4800 stream --format RHC2 --avi` and converted with
# `rhc avi` gives the pictures the driver itself delivers in RGB24 for the same
# static scene and settings; the contrast and gamma the driver embeds in each
# frame are honoured by the decompressor.
#
# Two differences are expected and allowed, nothing else:
#  - byte 2 of the driver's RGB24 frame (the red sample of the first pixel of
#    the bottom row) has bit 0 cleared: the driver marks every frame it decoded
#    that way; the decompressor does not;
#  - the decompressor builds its colour tables in floating point at load time,
#    the driver uses integer ones; where an entry differs, a sample may be off
#    by 1. The script counts those samples and fails on any larger difference.
set -euo pipefail
tq4800=$1
rhc=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only the camera's own formats are recorded.
if "$tq4800" stream --variant base --format I420 --size 320x240 --frames 1 --avi "$work/x.avi" 2>"$work/err" >/dev/null ||
    ! grep -q "records the camera's own formats" "$work/err" || [ -e "$work/x.avi" ]; then
    echo "tq4800 stream --avi accepted I420 or failed without the reason"
    exit 1
fi

# A colourful picture scene besides the flat static one, so that many colour
# table entries are used.
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 -pix_fmt bgr24 "$work/scene.bmp"

frames=3
compare() {  # label, rhc picture (.bmp), driver frame (.raw), width, height
    local label=$1 bmp=$2 raw=$3 w=$4 h=$5
    # The picture file: a 54-byte header for a bottom-up 24-bit bitmap; these
    # widths need no row padding, so the pixels are the RGB24 frame's bytes.
    local head
    head=$(od -An -tu4 -j18 -N8 "$bmp" | tr -s ' ')
    [ "$head" = " $w $h" ] || { echo "$label: picture is not ${w}x${h}:$head"; return 1; }
    [ "$(od -An -tu2 -j28 -N2 "$bmp" | tr -d ' ')" = 24 ] || { echo "$label: picture is not 24-bit"; return 1; }
    tail -c +55 "$bmp" >"$work/pixels"
    [ "$(stat -c %s "$work/pixels")" = "$(stat -c %s "$raw")" ] || { echo "$label: sizes differ"; return 1; }
    # cmp reports differing bytes with status 1; only trouble (2) counts.
    { cmp -l "$work/pixels" "$raw" || [ $? -eq 1 ]; } | awk -v label="$label" '
        function oct(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 8 + substr(s, i, 1); return v }
        {
            ours = oct($2); driver = oct($3)
            if ($1 == 3 && driver == ours - ours % 2 && ours % 2 == 1) { mark++; next }
            d = ours - driver; if (d < 0) d = -d
            if (d > 1) { bad++; if (bad <= 5) printf "%s: byte %d: rhc avi %d, driver %d\n", label, $1 - 1, ours, driver }
            else off1++
        }
        END {
            printf "%s: equal except the decoded-frame mark (%d) and %d sample(s) off by 1 (colour tables)\n",
                   label, mark, off1
            exit bad > 0
        }'
}

status=0
for scene in static "$work/scene.bmp"; do
    sceneName=$([ "$scene" = static ] && echo static || echo picture)
    for settings in "Contrast=300 Gamma=3" "Contrast=0 Gamma=0" "Contrast=7000 Gamma=9"; do
        sets=()
        for s in $settings; do sets+=(--set "$s"); done
        for size in 160x120 176x144 240x180 320x240 352x288 640x480; do
            w=${size%x*} h=${size#*x}
            label="$sceneName $size ${settings// /,}"
            rm -rf "$work/rgb" "$work/pics" "$work/rec.avi"
            "$tq4800" stream --variant base --format RHC2 --size "$size" --frames $frames --avi "$work/rec.avi" \
                --scene "$scene" --speed 10 "${sets[@]}" >/dev/null
            "$tq4800" stream --variant base --format RGB24 --size "$size" --frames $frames --out "$work/rgb" \
                --scene "$scene" --speed 10 "${sets[@]}" >/dev/null
            # An outside reader sees the recording as written.
            probe=$(ffprobe -v error -count_packets -select_streams v:0 \
                -show_entries stream=codec_tag_string,width,height,nb_read_packets -of csv=p=0 "$work/rec.avi")
            if [ "$probe" != "RHC2,$w,$h,$frames" ]; then
                echo "$label: ffprobe reads the recording as '$probe'"
                status=1
                continue
            fi
            "$rhc" avi "$work/rec.avi" "$work/pics" --bmp >/dev/null
            # The first frames may still come from the camera mode in force
            # before the format change; the last one is compared.
            last=$(printf 'frame-%04d' $((frames - 1)))
            compare "$label" "$work/pics/$last.bmp" "$work/rgb/$last.raw" "$w" "$h" || status=1
            # The settings must show in the pictures, or honouring them proves nothing.
            ref="$work/first-$sceneName-$size.raw"
            if [ ! -e "$ref" ]; then
                cp "$work/rgb/$last.raw" "$ref"
            elif cmp -s "$ref" "$work/rgb/$last.raw"; then
                echo "$label: the driver's picture does not change with the settings"
                status=1
            fi
        done
    done
done
exit $status
