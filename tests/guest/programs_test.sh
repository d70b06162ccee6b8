#!/usr/bin/env bash
# The four programs over --bus=sg on the real Linux SCSI stack, against QEMU's CD-ROM (ID 6) and
# disk (ID 2) behind the LSI 53C895A and behind virtio-scsi: one boot per adapter.
set -uo pipefail
rg=${KRZ_RUN_GUEST:?} bin=${KRZ_BIN:?} src=${KRZ_SOURCE_DIR:?}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/boot_report.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for p in atpZ47 Z47UPD ROMWRITE XCDB z47image; do
    [[ -x $bin/$p ]] || { echo "no $bin/$p (build first)"; exit 1; }
done
mkdir "$work/iso" && echo "a disc" > "$work/iso/README.TXT"
xorriso -as mkisofs -quiet -V KRZTEST -o "$work/disc.iso" "$work/iso" 2>/dev/null || { echo "making the ISO failed"; exit 1; }
"$bin/z47image" --size 256 --revision 2.01 --date 97/06/02 "$work/fw.bin" >/dev/null || { echo "z47image failed"; exit 1; }
# Fixed columns: name 1-24, CDB length from 26, bytes from 29, then data size and direction.
cat > "$work/scsi.cmd" <<'EOF'
Inquiry                  06 12 00 00 00 24 00 0024 0
Inquiry 36 of 64         06 12 00 00 00 24 00 0040 0
Read Capacity            10 25 00 00 00 00 00 00 00 00 00 0008 0
Write Same(10) LBA 16    10 41 00 00 00 00 10 00 00 01 00 0200 1
EOF

# Both boots at once, each with its own disk image; their reports in adapter order.
boot() { # ADAPTER: the guest run on it, its output in $work/ADAPTER.out, its status in .rc
    truncate -s 16M "$work/disk-$1.img"
    "$rg" --hba "$1" --cd 6="$work/disc.iso" --hd 2="$work/disk-$1.img" --timeout 200 \
        --prog "$work/bin/atpZ47" --prog "$work/bin/Z47UPD" --prog "$work/bin/ROMWRITE" --prog "$work/bin/XCDB" \
        --file "$work/scsi.cmd" --file "$work/fw.bin" --file "$src/examples/z47r.set" \
        --script "$here/programs_guest.sh" >"$work/$1.out" 2>&1
    echo $? >"$work/$1.rc"
}
# Stripped copies: the guest unpacks everything into its memory, under software emulation.
mkdir "$work/bin"
for p in atpZ47 Z47UPD ROMWRITE XCDB; do
    strip -o "$work/bin/$p" "$bin/$p" 2>/dev/null || cp "$bin/$p" "$work/bin/$p"
done
boot lsi & lsiPid=$!
boot virtio
wait "$lsiPid"
report_boots "$work" lsi virtio
