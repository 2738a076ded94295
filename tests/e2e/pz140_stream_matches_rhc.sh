#!/usr/bin/env bash
# The second camera model, end to end: for every picture size the frame the
# driver passes through in RHS2, decoded by rhc, equals the frames the driver
# itself decodes into I420 and RGB24 for the same static scene and settings;
# zooming in changes the picture; the video input streams; a snapshot is taken
# and developed; the trace covers the whole run.
set -euo pipefail
tq4800=$1
rhc=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 160x120 176x144 240x180 320x240 352x288 640x480; do
  for format in RHS2 I420 RGB24; do
    "$tq4800" stream --variant pz140 --format "$format" --size "$size" --frames 3 \
      --out "$work/$format-$size" --scene static --speed 10 >/dev/null
  done
  # The pass-through keeps the camera's 9-byte header and puts the settings
  # in bytes 9-24 before the payload: the camera frame is the rest.
  raw="$work/RHS2-$size/frame-0002.raw"
  { head -c 9 "$raw"; tail -c +26 "$raw"; } >"$work/camera-$size.rhs2"
  "$rhc" decode --kind rhs2 --src "$size" --dst "$size" --to i420 "$work/camera-$size.rhs2" "$work/rhc-$size.i420"
  "$rhc" decode --kind rhs2 --src "$size" --dst "$size" --to rgb24 "$work/camera-$size.rhs2" "$work/rhc-$size.rgb"
  cmp "$work/rhc-$size.i420" "$work/I420-$size/frame-0002.raw"
  cmp "$work/rhc-$size.rgb" "$work/RGB24-$size/frame-0002.raw"
  echo "pz140 $size: rhc decode of the RHS2 frame equals the driver's I420 and RGB24 frames"
done

# Zoomed in, the picture differs from the whole view; the trace shows the
# scaler programmed (COMPRESS 6 = 16).
"$tq4800" stream --variant pz140 --format I420 --size 320x240 --frames 3 --set Zoom=0 --set Pan=200 \
  --set Tilt=150 --out "$work/zoom" --speed 10 --trace "$work/trace.txt" >/dev/null
if cmp -s "$work/zoom/frame-0002.raw" "$work/I420-320x240/frame-0002.raw"; then
  echo "zooming in left the picture as it was" >&2
  exit 1
fi
grep -q "CTRL OUT req=04 val=0010 idx=0006" "$work/trace.txt"  # vertical factor 16
grep -q "CTRL OUT req=04 val=000a idx=0005" "$work/trace.txt"  # pan offset (200 - 160) / 4
grep -q "CTRL OUT req=04 val=0007 idx=0004" "$work/trace.txt"  # tilt offset (150 - 120) / 4
echo "pz140: zoomed in, the picture changes and the scaler is programmed"

# The video input: colour bars, not the camera's scene.
"$tq4800" stream --variant pz140 --channel 1 --format RGB24 --size 320x240 --frames 3 --out "$work/tv" \
  --speed 10 >/dev/null
if cmp -s "$work/tv/frame-0002.raw" "$work/RGB24-320x240/frame-0002.raw"; then
  echo "the video input shows the camera's picture" >&2
  exit 1
fi
echo "pz140: the video input streams"

"$tq4800" snapshot --variant pz140 --size-code 2 --machine "$work/m" "$work/camera.bmp" >/dev/null
[ "$(stat -c %s "$work/camera.bmp")" -eq 921654 ]
[ "$(stat -c %s "$work/m/WINDOWS/system32/drivers/info.dat")" -eq $((30 + 307200)) ]
echo "pz140: a snapshot is taken and developed"
