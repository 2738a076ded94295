#!/usr/bin/env bash
# A snapshot taken through the driver and developed by the data source equals
# what pixmend makes of the raw snapshot file the driver left behind, for
# both sample formats the data source develops; a file cut short gives none.
set -euo pipefail
tq4800=$1
pixmend=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for code in 0 2; do
  "$tq4800" snapshot --variant base --size-code "$code" --machine "$work/m$code" "$work/camera$code.bmp" >/dev/null
  raw="$work/m$code/WINDOWS/system32/drivers/info.dat"
  [ "$(stat -c %s "$raw")" -eq $((30 + 307200 * (code == 0 ? 2 : 1))) ]
  "$pixmend" snapshot "$raw" "$work/pixmend$code.bmp"
  cmp "$work/camera$code.bmp" "$work/pixmend$code.bmp"
  [ "$(stat -c %s "$work/camera$code.bmp")" -eq 921654 ]
done
head -c 1000 "$work/m2/WINDOWS/system32/drivers/info.dat" >"$work/short.dat"
if "$pixmend" snapshot "$work/short.dat" "$work/short.bmp" 2>/dev/null; then exit 1; fi
[ ! -e "$work/short.bmp" ]
echo "snapshot: the driver's picture equals pixmend's for size codes 0 and 2"
