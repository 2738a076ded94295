#!/usr/bin/env bash
# A frame the driver passes through in RHC2, decoded by rhc, equals the frame
# the driver itself decodes into I420 and RGB24 for the same static scene.
set -euo pipefail
tq4800=$1
rhc=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 320x240 640x480 176x144; do
  for format in RHC2 I420 RGB24; do
    "$tq4800" stream --variant base --format "$format" --size "$size" --frames 3 \
      --out "$work/$format-$size" --scene static --speed 10 >/dev/null
  done
  # Frame 0 may still come in the format in force before the change.
  "$rhc" decode --kind rhc2 --src "$(case $size in 640x480) echo 640x480;; 176x144) echo 160x120;; *) echo 320x240;; esac)" \
    --dst "$size" --to i420 "$work/RHC2-$size/frame-0002.raw" "$work/rhc-$size.i420"
  "$rhc" decode --kind rhc2 --src "$(case $size in 640x480) echo 640x480;; 176x144) echo 160x120;; *) echo 320x240;; esac)" \
    --dst "$size" --to rgb24 "$work/RHC2-$size/frame-0002.raw" "$work/rhc-$size.rgb"
  cmp "$work/rhc-$size.i420" "$work/I420-$size/frame-0002.raw"
  cmp "$work/rhc-$size.rgb" "$work/RGB24-$size/frame-0002.raw"
  echo "$size: rhc decode of the RHC2 frame equals the driver's I420 and RGB24 frames"
done
