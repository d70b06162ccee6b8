#!/usr/bin/env bash
# Our SG transport's TEST UNIT READY rate next to sg_turs on the same device, in the qemu-scsi
# guest (an LSI adapter, a disk at ID 2). Usage: guest_tur.sh PATH/TO/aspi_bench [N]
set -uo pipefail
bench=$1
n=${2:-1000}
here=$(cd "$(dirname "$0")" && pwd)
tool=${KRZ_QEMU_SCSI:-$here/../../../shared/tools/qemu-scsi}
[[ -x $tool/run-guest.sh ]] || { echo "no qemu-scsi tool at $tool"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
truncate -s 16M "$work/disk.img"
cat > "$work/tur.sh" <<GUEST
node=\$(sg_map -x | awk '\$4 == 2 { print \$1 }')
./aspi_bench --sg 2 $n
sg_turs -n $n -t \$node
GUEST
"$tool/run-guest.sh" -q -t 120 ${KRZ_GUEST_SMP:+--qemu -smp --qemu $KRZ_GUEST_SMP} -f "$bench:/job/aspi_bench" --hd 2="$work/disk.img" -s "$work/tur.sh"
