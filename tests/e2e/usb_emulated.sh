#!/usr/bin/env bash
# The tools over libusb: without a camera they say so; against the simulated
# camera behind an emulated device node they report, trace, photograph and
# show what they do over the simulated bus.
set -euo pipefail
tq4800=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# No camera on this machine's USB: listed as none (exit 0); --usb fails in one line.
out=$("$tq4800" devices)
[ "$out" = "no camera found (USB vendor 0x0E2C, product 0x0B21 or 0x0B41)" ]
if "$tq4800" probe --usb >out.txt 2>err.txt; then exit 1; fi
[ "$(wc -l <err.txt)" -eq 1 ] && grep -q '^tq4800 probe: no camera found' err.txt
if "$tq4800" stream --usb 3:7 --format I420 --size 160x120 --frames 1 --out s 2>err.txt; then exit 1; fi
[ "$(wc -l <err.txt)" -eq 1 ] && grep -q '^tq4800 stream: no camera at USB bus 3 address 7' err.txt

# A node the user may not open: one line saying so and what to do. (Root
# opens any node, so the run drops the capability that lets it.)
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  if TQ4800_EMULATED_NODE_DENIED=1 setpriv --bounding-set -dac_override,-dac_read_search \
      "$tq4800" probe --usb emulated --variant base >out.txt 2>err.txt; then exit 1; fi
  [ "$(cat err.txt)" = 'tq4800 probe: permission denied on /dev/bus/usb/001/002 (install the udev rule, see "A real camera on Linux" in the README)' ]
fi

# Pulled out mid-run: one line, a clean end, nothing left allocated.
if TQ4800_EMULATED_UNPLUG_AFTER_MS=1500 "$tq4800" stream --usb emulated --variant base --format I420 --size 160x120 \
    --frames 1000 --out unplugged >out.txt 2>err.txt; then exit 1; fi
grep -Eq '^tq4800: the camera was unplugged after [0-9]+ frames$' err.txt
[ "$(wc -l <err.txt)" -eq 1 ]
grep -qx 'leaks: 0' out.txt

# Poll passes land wherever the poll timer falls; the rest of a trace is the
# driver's own order.
nopoll() { grep -Ev '^CTRL IN  req=(02 val=0000 idx=0005|04 val=0000 idx=000[017]) ' "$1"; }
for variant in base pz140; do
  "$tq4800" devices --usb emulated --variant "$variant" >devices.txt
  grep -Eq "^001:002 +$variant +0x0B[24]1 +1-1 +yes$" devices.txt
  "$tq4800" probe --usb emulated --variant "$variant" --trace usb.trace >usb.txt
  "$tq4800" probe --variant "$variant" --trace bus.trace >bus.txt
  diff usb.txt bus.txt
  diff <(nopoll usb.trace) <(nopoll bus.trace)
  grep -qx "variant: $variant" usb.txt
done

# A snapshot over libusb is the one taken over the simulated bus (automatic
# exposure and white balance off, so that when it is taken does not matter;
# the bus at real time too, as a fast clock on a loaded machine runs ahead of
# the driver's threads).
"$tq4800" snapshot --usb emulated --variant base --set ExposureFlag=0 --set WhiteBalanceFlag=0 usb.bmp >/dev/null
"$tq4800" snapshot --variant base --speed 1 --set ExposureFlag=0 --set WhiteBalanceFlag=0 bus.bmp >/dev/null
cmp usb.bmp bus.bmp

# The window programs show the same live picture over libusb: equal, or as
# near as automatic exposure on its own clock leaves them (PSNR above 30 dB; a
# blank video area scores about 13).
same_picture() {
  local p
  p=$(ffmpeg -hide_banner -nostats -i "$1" -i "$2" -lavfi psnr -f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2)
  [ -n "$p" ] && { [ "$p" = inf ] || awk -v p="$p" 'BEGIN { exit !(p > 30) }'; }
}
"$tq4800" capture --usb emulated --screenshot usb-capture.png >/dev/null
"$tq4800" capture --screenshot bus-capture.png >/dev/null
same_picture usb-capture.png bus-capture.png
"$tq4800" preview --usb emulated --size 320x240 --crop window --screenshot usb-preview.png >/dev/null
"$tq4800" preview --size 320x240 --crop window --screenshot bus-preview.png >/dev/null
same_picture usb-preview.png bus-preview.png
"$tq4800" acquire --usb emulated --screenshots usb-acquire usb-acquire.bmp >acquire.txt
"$tq4800" acquire --screenshots bus-acquire bus-acquire.bmp >/dev/null
same_picture usb-acquire/acquire-1-preview.png bus-acquire/acquire-1-preview.png
grep -q '^acquired: native transfer, 921654 bytes written to usb-acquire.bmp$' acquire.txt
echo "usb: no camera said plainly; probe, trace, snapshot and the window programs over libusb as over the bus"
