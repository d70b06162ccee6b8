#!/usr/bin/env bash
# The guest harness itself: exit statuses, users, adapters and targets, files, programs with
# their shared libraries, extra modules. One boot.
set -uo pipefail
rg=${KRZ_RUN_GUEST:?}
failures=0
check() {   # WHAT COMMAND...: run a host-side check
    local what=$1; shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

# Without a readable kernel image: skipped, with one line.
out=$(KRZ_GUEST_KERNEL=no-such-kernel "$rg" -- true 2>&1); rc=$?
check "no kernel image: skipped (77) with one line" \
    test "$rc:$(wc -l <<<"$out"):${out:0:9}" = "77:1:skipped: "
out=$("$rg" --no-such-option -- true 2>&1); rc=$?
check "bad option: harness failure (125)" test "$rc" = 125

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "payload one" > "$work/one.txt"
mkdir "$work/tree" && echo "deep" > "$work/tree/leaf"
truncate -s 16M "$work/disk.img" "$work/disk2.img" "$work/disk3.img"
cat > "$work/guest.sh" <<'GUEST'
sg_of() { ls /sys/bus/scsi/devices/$1/scsi_generic; }
t() { if eval "$2" >/dev/null 2>&1; then echo "ok   $1"; else echo "FAIL $1"; fi; }
t "op is uid 1000 in group krz47r (990)" '[ "$(su op -c "id -u"):$(su op -c "id -G")" = "1000:1000 990" ] || [ "$(su op -c "id -u"):$(su op -c "id -G")" = "1000:990 1000" ]'
t "other is uid 1001 without krz47r" '[ "$(su other -c "id -u")" = 1001 ] && ! su other -c "id -G" | grep -qw 990'
t "op can write in /job" 'su op -c "echo x > /job/by-op" && [ "$(stat -c %u /job/by-op)" = 1000 ]'
t "files copied to /job and to absolute places" '[ "$(cat /job/one.txt)" = "payload one" ] && [ "$(cat /opt/t/leaf)" = deep ]'
t "the CD-ROM at 0:6, disks at 0:2 and 1:4" '[ "$(cat /sys/bus/scsi/devices/0:0:6:0/type):$(cat /sys/bus/scsi/devices/0:0:2:0/type):$(cat /sys/bus/scsi/devices/1:0:4:0/type)" = 5:0:0 ]'
t "adapters in order: sym53c8xx, virtio_scsi, megaraid_sas" '[ "$(cat /sys/class/scsi_host/host0/proc_name) $(cat /sys/class/scsi_host/host1/proc_name) $(cat /sys/class/scsi_host/host2/proc_name)" = "sym53c8xx virtio_scsi megaraid_sas" ]'
t "megasas puts its disk at 2:2:3" '[ "$(cat /sys/bus/scsi/devices/2:2:3:0/type)" = 0 ]'
t "an sg node per device" '[ $(ls /dev/sg* | wc -l) = 4 ]'
t "sr and sd bound" '[ -e /dev/sr0 ] && [ -e /dev/sda ] && [ -e /dev/sdb ] && [ -e /dev/sdc ]'
t "sg_inq sees the CD-ROM" 'sg_inq /dev/$(sg_of 0:0:6:0) | grep -q "QEMU CD-ROM"'
t "sg_readcap sees 16 MiB" 'sg_readcap /dev/$(sg_of 1:0:4:0) | grep -q "16777216 bytes"'
t "sg tools present" 'for p in sg_inq sg_readcap sg_raw sg_turs sg_modes sg_map26 sg_scan; do command -v $p || exit 1; done'
t "a dynamic program runs with its libraries" 'z47image --help; [ $? != 127 ]'
t "extra modules loaded, configfs mounted" 'grep -q "^tcm_loop " /proc/modules && [ -d /sys/kernel/config/target ]'
t "host-hmp runs monitor commands and reports their errors" 'host-hmp "info status" | grep -q running && ! host-hmp "no-such-command"'
t "an unplugged target stops answering" 'sg=/dev/$(sg_of 0:0:2:0); host-hmp "device_del hd2" && sleep 0.3 && sg_turs $sg 2>&1 | grep -q DID_NO_CONNECT'
printf "last line without a newline"
exit 3
GUEST
out=$("$rg" -q --hba lsi --hba virtio --hba megasas --cd 6 --hd 2="$work/disk.img" --hd 1:4="$work/disk2.img" \
    --hd 2:3="$work/disk3.img" \
    --file "$work/one.txt" --file "$work/tree:/opt/t" --prog "${KRZ_BIN:?}/z47image" \
    --modules "target_core_user tcm_loop" --script "$work/guest.sh" 2>&1); rc=$?
echo "$out"
[[ $rc == 77 ]] && exit 77
o2=$("$rg" --hba lsi --cd 1:6 -- true 2>&1); rc2=$?
check "device on a missing adapter: 125" test "$rc2" = 125
check "the command's exit status comes back" test "$rc" = 3
check "the last line comes back whole" test "$(tail -1 <<<"$out")" = "last line without a newline"
check "every guest check passed" eval '! grep -q "^FAIL" <<<"$out"'

out=$("$rg" -q --timeout 2 -- 'sleep 100' 2>&1); rc=$?
check "time-out: 124" test "$rc" = 124
exit $((failures > 0))
