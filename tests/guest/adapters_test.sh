#!/usr/bin/env bash
# The SG transport on the adapters whose drivers report outcomes their own way: VMware PVSCSI
# (vmw_pvscsi), LSI 53C810 (sym53c8xx, narrow) and AMD Am53c974 (esp_scsi), each with QEMU's
# CD-ROM at ID 6 and disk at ID 2; one boot per adapter, all at once.
set -uo pipefail
rg=${KRZ_RUN_GUEST:?} bin=${KRZ_BIN:?} src=${KRZ_SOURCE_DIR:?}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/boot_report.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for p in Z47UPD XCDB z47image; do
    [[ -x $bin/$p ]] || { echo "no $bin/$p (build first)"; exit 1; }
done
mkdir "$work/iso" && echo "a disc" > "$work/iso/README.TXT"
xorriso -as mkisofs -quiet -V KRZTEST -o "$work/disc.iso" "$work/iso" 2>/dev/null || { echo "making the ISO failed"; exit 1; }
"$bin/z47image" --size 256 --revision 2.01 --date 97/06/02 "$work/fw.bin" >/dev/null || { echo "z47image failed"; exit 1; }
cp "$here/adapters_scsi.cmd" "$work/scsi.cmd"
mkdir "$work/bin"
for p in Z47UPD XCDB; do
    strip -o "$work/bin/$p" "$bin/$p" 2>/dev/null || cp "$bin/$p" "$work/bin/$p"
done
hbas=(pvscsi lsi810 am53c974)
boot() { # ADAPTER
    truncate -s 16M "$work/disk-$1.img"
    echo "$1" > "$work/hba-$1"
    "$rg" --hba "$1" --cd 6="$work/disc.iso" --hd 2="$work/disk-$1.img" --timeout 250 \
        --prog "$work/bin/Z47UPD" --prog "$work/bin/XCDB" \
        --file "$work/scsi.cmd" --file "$work/fw.bin" --file "$work/hba-$1:hba" \
        --script "$here/adapters_guest.sh" >"$work/$1.out" 2>&1
    echo $? >"$work/$1.rc"
}
pids=()
for hba in "${hbas[@]}"; do boot "$hba" & pids+=($!); done
wait "${pids[@]}"
report_boots "$work" "${hbas[@]}"
