#!/usr/bin/env bash
# Drives the fixture powers on after boot: QEMU CD-ROMs that pose as KRZ47R drives are hot-added at
# ID 6 of an LSI 53C895A after the guest booted (parallel SCSI announces nothing), removed and added
# again, and the operator op reaches each through Z47UPD, XCDB's scan and atpZ47's item 1 without
# anyone rescanning by hand, with the rights the package's udev rule gives (under the Debian udev
# daemon). One boot.
set -uo pipefail
rg=${KRZ_RUN_GUEST:?} bin=${KRZ_BIN:?} src=${KRZ_SOURCE_DIR:?}
here=$(cd "$(dirname "$0")" && pwd)
for p in atpZ47 Z47UPD XCDB z47image; do
    [[ -x $bin/$p ]] || { echo "no $bin/$p (build first)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/z47image" --size 256 --revision 2.01 --date 97/06/02 "$work/fw.bin" >/dev/null || { echo "z47image failed"; exit 1; }
# Stripped copies: the guest unpacks everything into its memory, under software emulation.
mkdir "$work/bin"
progs=()
for p in atpZ47 Z47UPD XCDB; do
    strip -o "$work/bin/$p" "$bin/$p" 2>/dev/null || cp "$bin/$p" "$work/bin/$p"
    progs+=(--prog "$work/bin/$p")
done
"$rg" --hba lsi --timeout 240 "${progs[@]}" \
    --file "$work/fw.bin" --file "$src/examples/z47r.set" --file "$src/examples/scsi.cmd" --udev --file "$src/debian/krz47r-line-tools.udev:/usr/lib/udev/rules.d/59-krz47r-line-tools.rules" \
    --script "$here/hotplug_guest.sh" >"$work/out" 2>&1
rc=$?
[[ $rc == 77 ]] && { grep -m1 skipped "$work/out"; exit 77; }
cat "$work/out"
[[ $rc == 0 ]] && grep -q '^checks done' "$work/out" && ! grep -q '^FAIL' "$work/out"
