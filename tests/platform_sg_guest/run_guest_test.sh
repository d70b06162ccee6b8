#!/usr/bin/env bash
# Boots the qemu-scsi guest with an LSI adapter (a CD-ROM at ID 6, a disk at ID 2) and a virtio
# adapter (a disk at ID 4), and runs the SG transport checks inside. Exit 77 (skipped) when the
# guest tool or what it needs is missing.
# Usage: run_guest_test.sh CHECK_PROGRAM REPO_ROOT
set -uo pipefail
check_prog=$1
repo=$2
skip() { echo "skipped: $*"; exit 77; }

tool=""
for dir in "$repo/../shared/tools/qemu-scsi" "${KRZ_QEMU_SCSI:-}"; do
    [[ -n $dir && -x $dir/run-guest.sh ]] && { tool=$(cd "$dir" && pwd); break; }
done
[[ -n $tool ]] || skip "the qemu-scsi guest tool is not next to the checkout ($repo/../shared/tools/qemu-scsi)"
for t in qemu-system-x86_64 cpio gzip busybox xorriso timeout; do
    command -v "$t" >/dev/null || skip "$t is missing (scripts/install-deps.sh installs the guest packages)"
done
kernel=$(ls /boot/vmlinuz-* 2>/dev/null | tail -1)
[[ -n $kernel && -r $kernel ]] || skip "no readable /boot/vmlinuz-* (linux-image-amd64, and root to read it)"
{ ldd "$(command -v busybox)" 2>&1 || true; } | grep -q 'not a dynamic' || skip "busybox is not the static one (busybox-static)"
[[ -x $check_prog ]] || { echo "no check program $check_prog"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/iso"
echo "hello from the SG transport test" > "$work/iso/HELLO.TXT"
head -c 262144 /dev/urandom > "$work/iso/RANDOM.BIN"
xorriso -as mkisofs -quiet -V SGTEST -o "$work/test.iso" "$work/iso" 2>/dev/null || { echo "making the ISO failed"; exit 1; }
truncate -s 16M "$work/disk.img" "$work/disk2.img"
printf 'DISKBLOCK0-MAGIC' | dd of="$work/disk.img" conv=notrunc 2>/dev/null

"$tool/run-guest.sh" -q -t 240 -f "$check_prog:/job/sg_guest_check" -H lsi -H virtio,hotplug=off \
    --cd 6="$work/test.iso" --hd 2="$work/disk.img" --hd 1:4="$work/disk2.img" -- ./sg_guest_check
rc=$?
case $rc in
    0) echo "all checks passed" ;;
    124) echo "the guest did not finish in time" ;;
    125) echo "the guest harness failed" ;;
    *) echo "$rc checks failed" ;;
esac
exit $rc
