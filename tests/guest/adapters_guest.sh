# Runs in the guest (sourced by /bin/sh from /job): XCDB and Z47UPD over --bus=sg against QEMU's
# CD-ROM at ID 6 and disk at ID 2 behind the adapter named in /job/hba. One line per check, "ok"
# or "FAIL", then "checks done".
cd /job
hba=$(cat hba)
fails=0
t() { # WHAT CONDITION [DETAIL]: one check
    if eval "$2" >/dev/null 2>&1; then echo "ok   $1"; else echo "FAIL $1${3:+: $3}"; fails=$((fails + 1)); fi
}
sg_of() { ls /sys/bus/scsi/devices/*:*:$1:0/scsi_generic 2>/dev/null | head -1; }
CD=/dev/$(sg_of 6)
HD=/dev/$(sg_of 2)
xcdb() { # NAME KEYS: one XCDB run on a key script, its screen in NAME.screen
    printf '%s\n' "$2" > $1.keys
    XCDB --bus=sg --keys=$1.keys --screen=$1.screen --trace=$1.trace > $1.out 2>&1
}
# Command N of scsi.cmd on the CD-ROM (ID 6) or the disk (ID 2, four up from 6 in the scan).
on_cd() { k=""; i=1; while [ $i -lt $1 ]; do k="$k <Down>"; i=$((i + 1)); done; echo "<Enter> <Down> <Enter>$k <Enter>"; }
on_hd() { echo "<Up> <Up> <Up> <Up> $(on_cd $1)"; }
for d in $CD $HD; do sg_turs $d >/dev/null 2>&1; sg_turs $d >/dev/null 2>&1; done

# A refused command with a data phase is the target's CHECK CONDITION with its sense, however the
# driver reports it (vmw_pvscsi: DID_ERROR, GOOD and the sense).
xcdb badinq "$(on_cd 1)"
t "XCDB INQUIRY, bad field: CHECK CONDITION 05/24/00" \
    "grep -q ' cdb 12 00 01 00 24 00 in 36 .* srb 04 .* target 02 sense 70 00 05 00 00 00 00 0A 00 00 00 00 24 00 ' badinq.trace" \
    "$(grep ' cdb 12 00 01 ' badinq.trace)"
t "XCDB INQUIRY, bad field: the sense window" "grep -q ' Sense Data ' badinq.screen"
xcdb pastend "$(on_hd 2)"
t "XCDB READ(10) past the end: CHECK CONDITION 05/21/00" \
    "grep -q ' cdb 28 00 00 7F 00 00 00 00 01 00 in 512 .* srb 04 .* target 02 sense 70 00 05 00 00 00 00 0A 00 00 00 00 21 00 ' pastend.trace" \
    "$(grep ' cdb 28 ' pastend.trace)"

# A WRITE(10) entry marked Data In is not sent: the disk's block 16 keeps what it held.
printf 'block 16 of the disk' > blk16.want
dd if=/dev/zero bs=492 count=1 2>/dev/null >> blk16.want
sg_raw -s 512 -i blk16.want $HD 2A 00 00 00 00 10 00 00 01 00 >/dev/null 2>&1
xcdb wrongway "$(on_hd 3)"
sg_raw -o blk16.got -r 512 $HD 28 00 00 00 00 10 00 00 01 00 >/dev/null 2>&1
t "XCDB WRITE(10) marked Data In: Direction Error" "grep -q ' Direction Error ' wrongway.screen"
t "XCDB WRITE(10) marked Data In: not sent" "! grep -q ' cdb 2A ' wrongway.trace"
t "the disk's block 16 is unchanged" "cmp -s blk16.want blk16.got"

# READ(10) of one block into 256 bytes: the program gets the first 256 with host status 12h, and
# no over-run reaches the adapter (am53c974 reset the bus on one: the next command saw 06/29/00).
xcdb short "$(on_hd 4)"
moved=256; [ $hba = am53c974 ] && moved='?' # its driver's counts are wrong: the trace does not guess
t "XCDB READ(10) into 256: 12h, GOOD" \
    "grep -q ' cdb 28 00 00 00 00 10 00 00 01 00 in 256 moved $moved srb 01 host 12 bus 12 target 00 sense - .* data-in 62 6C 6F 63 6B 20 31 36 ' short.trace" \
    "$(grep ' cdb 28 ' short.trace)"
t "XCDB READ(10) into 256: no Bus Error" "! grep -q ' Bus Error ' short.screen"
t "no unit attention after it" "sg_turs $HD"

# Z47UPD to a drive that refuses WRITE BUFFER fails at the header: a CD-ROM that names itself a
# KRZ47R, added at ID 5 after boot.
bus=$(ls -d /sys/bus/scsi/devices/*:*:6:0 | sed 's|.*/||; s/:.*//')
host-hmp "drive_add 0 if=none,id=d-cd5,media=cdrom,readonly=on" >/dev/null
host-hmp "device_add scsi-cd,bus=scsi0.0,scsi-id=5,lun=0,drive=d-cd5,id=cd5,vendor=TAVO,product=CD-R-KRZ47R" >/dev/null
echo "0 5 0" > /sys/class/scsi_host/host$bus/scan
i=0; while [ -z "$(sg_of 5)" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
sg_turs /dev/$(sg_of 5) >/dev/null 2>&1; sg_turs /dev/$(sg_of 5) >/dev/null 2>&1
echo y | Z47UPD --bus=sg --trace=upd.trace fw.bin 5 > upd.out 2>&1; rc=$?
t "Z47UPD: status 1" "[ $rc = 1 ]" "$rc"
t "Z47UPD: Write Buffer Fail at the header" "grep -q '^Write Buffer Fail' upd.out" "$(grep -i 'fail' upd.out)"
t "Z47UPD: one WRITE BUFFER sent" "[ $(grep -c ' cdb 3B ' upd.trace) = 1 ]" "$(grep -c ' cdb 3B ' upd.trace)"

# The adapter screen names the driver, also one that leaves the host's proc_name unset (esp_scsi
# behind am53c974 reads "(null)").
case $hba in pvscsi) drv=vmw_pvscsi ;; lsi810) drv=sym53c8xx ;; *) drv=$hba ;; esac
xcdb hosts '<Ctrl-Q>'
t "adapter screen: adapter 0 is $drv $bus:0" "grep -q 'Host Adapter No = 0 :    --- $drv $bus:0 *---' hosts.screen" \
    "$(grep 'Host Adapter' hosts.screen)"

if [ $fails -gt 0 ]; then # what to look at
    for f in *.trace *.out; do echo "== $f"; head -c 4000 $f; done
fi
echo "checks done"
