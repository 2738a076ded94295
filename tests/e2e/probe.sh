#!/usr/bin/env bash
# tq4800 probe answers for both variants and every EEPROM, leaves no pool
# allocation behind, and its trace has the documented line forms.
set -euo pipefail
tq4800=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for variant in base pz140; do
  for eeprom in factory blank corrupt; do
    out=$("$tq4800" probe --variant "$variant" --eeprom "$eeprom" --machine "$work/m" --trace "$work/t")
    grep -qx "variant: $variant" <<<"$out"
    if [ "$eeprom" = factory ]; then grep -qx "eeprom: valid" <<<"$out"; else grep -qx "eeprom: invalid" <<<"$out"; fi
    grep -qx "DriverStatus: 3" <<<"$out"
    grep -qx "leaks: 0" <<<"$out"
    grep -q '^GET_DESCRIPTOR type=02 idx=00 lang=0000 len=265 -> 00000000 got=265$' "$work/t"
    grep -q '^SELECT_CONFIGURATION value=1 if0=alt0 -> 00000000$' "$work/t"
    grep -Eq '^CTRL IN  req=0[03] val=0001 idx=0000 len=2 -> 00000000 data=[0-9a-f]{4}$' "$work/t"
  done
done
# Settings persist in the machine's registry between runs.
grep -q '"DriverStatus"=dword:00000008' "$work/m/registry.txt"
"$tq4800" probe 2>/dev/null && exit 1
echo "probe: both variants, every EEPROM, no leaks"
