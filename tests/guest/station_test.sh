#!/usr/bin/env bash
# Adapter numbers on a guest laid out like a station PC: an AHCI controller with a SATA disk and a
# USB stick come before the LSI adapter with a CD-ROM at ID 6. Without an option adapter 0 is the
# LSI adapter; --adapter and the station file pick the other hosts.
set -uo pipefail
rg=${KRZ_RUN_GUEST:?} bin=${KRZ_BIN:?} src=${KRZ_SOURCE_DIR:?}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for p in Z47UPD XCDB z47image; do
    [[ -x $bin/$p ]] || { echo "no $bin/$p (build first)"; exit 1; }
done
"$bin/z47image" --size 256 --revision 2.01 --date 97/06/02 "$work/fw.bin" >/dev/null || { echo "z47image failed"; exit 1; }
truncate -s 16M "$work/sata.img" "$work/usb.img"
# Stripped copies: the guest unpacks everything into its memory.
mkdir "$work/bin"
for p in Z47UPD XCDB; do
    strip -o "$work/bin/$p" "$bin/$p" 2>/dev/null || cp "$bin/$p" "$work/bin/$p"
done
out=$("$rg" --timeout 200 --sata "$work/sata.img" --usb "$work/usb.img" --hba lsi --cd 6 \
    --prog "$work/bin/Z47UPD" --prog "$work/bin/XCDB" --file "$work/fw.bin" --file "$src/examples/scsi.cmd" \
    --script "$here/station_guest.sh" 2>&1)
rc=$?
[[ $rc == 77 ]] && { echo "$out"; exit 77; }
echo "$out"
[[ $rc == 0 ]] && ! grep -q '^FAIL' <<<"$out" && grep -q '^checks done' <<<"$out"
