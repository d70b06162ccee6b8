#!/usr/bin/env bash
# Boots the guest with an LSI adapter (a CD-ROM at ID 6, a disk at ID 2) and a virtio adapter
# (a disk at ID 4, a CD-ROM at 6), then one with a megasas adapter (a CD-ROM at 6, a disk at 2), and
# runs the SG transport checks inside; the second boot also runs them as the station's users (op in
# the group krz47r, with and without CAP_SYS_RAWIO permitted, and other).
set -uo pipefail
check_prog=${KRZ_BIN:?}/sg_guest_check
[[ -x $check_prog ]] || { echo "no check program $check_prog (build first)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/iso"
echo "hello from the SG transport test" > "$work/iso/HELLO.TXT"
head -c 262144 /dev/urandom > "$work/iso/RANDOM.BIN"
xorriso -as mkisofs -quiet -V SGTEST -o "$work/test.iso" "$work/iso" 2>/dev/null || { echo "making the ISO failed"; exit 1; }
truncate -s 16M "$work/disk.img" "$work/disk2.img"
printf 'DISKBLOCK0-MAGIC' | dd of="$work/disk.img" conv=notrunc 2>/dev/null

"${KRZ_RUN_GUEST:?}" --timeout 240 --prog "$check_prog" --hba lsi --hba virtio \
    --cd 6="$work/test.iso" --hd 2="$work/disk.img" --hd 1:4="$work/disk2.img" --cd 1:6="$work/test.iso" \
    -- sg_guest_check
rc=$?
# megasas: its devices on channel 2.
if [[ $rc -eq 0 ]]; then
    "$KRZ_RUN_GUEST" --timeout 120 --prog "$check_prog" --hba megasas \
        --cd 6="$work/test.iso" --hd 2="$work/disk.img" -- 'sg_guest_check megasas &&
        sg_guest_check users-prepare && env SUDO_UID=1000 SUDO_GID=990 sg_guest_check users-op-cap &&
        su op -c "sg_guest_check users-op" && su other -c "sg_guest_check users-other"'
    rc=$?
fi
case $rc in
    0) echo "all checks passed" ;;
    77) ;;
    124) echo "the guest did not finish in time" ;;
    125) echo "the guest harness failed" ;;
    *) echo "$rc checks failed" ;;
esac
exit $rc
