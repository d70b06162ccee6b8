# Runs in the guest (sourced by /bin/sh from /job, as root, under udevd with the package's rule):
# CD-ROMs posing as KRZ47R drives are hot-added at IDs of adapter 0, an LSI adapter without a device
# at boot, and removed again; op's programs find each one on their own. One line per check, "ok" or
# "FAIL", then "checks done".
cd /job
fails=0
t() { # WHAT CONDITION [DETAIL]: one check
    if eval "$2" >/dev/null 2>&1; then echo "ok   $1"; else echo "FAIL $1${3:+: $3}"; fails=$((fails + 1)); fi
}
dev6=/sys/bus/scsi/devices/0:0:6:0
node6() { ls $dev6/scsi_generic 2>/dev/null | head -1; }
# The unit serial number of the kernel's device at ID 6 (as the kernel read it when it added it).
serial6() { tail -c +5 $dev6/vpd_pg80 2>/dev/null; }
# The package's udev rule gave group krz47r the scan attribute of the SCSI host.
t "the host's scan attribute is group krz47r's, writable" "[ \"\$(stat -c %G:%A /sys/class/scsi_host/host0/scan)\" = krz47r:--w--w---- ]" \
    "$(stat -c %G:%A /sys/class/scsi_host/host0/scan)"
plug() { # NAME SERIAL [ID]: a new drive at ID 6 (or ID), no disc
    host-hmp "drive_add 0 if=none,id=d-$1,media=cdrom" >/dev/null &&
        host-hmp "device_add \"scsi-cd,bus=scsi0.0,scsi-id=${3:-6},lun=0,drive=d-$1,id=$1,vendor=TAVO,product=CD-R KRZ47R,ver=1.08,serial=$2\"" >/dev/null
}
as_op() { su op -c "$*"; }

t "no device at ID 6 after boot" "[ ! -e $dev6 ]"
plug cd6a K70000001
t "hot-added drive: the kernel knows nothing of it" "[ ! -e $dev6 ]"

# Z47UPD identifies it (and is told not to update).
echo n | as_op "Z47UPD --bus=sg --trace=upd1.trace fw.bin 6" >upd1.out 2>&1
t "Z47UPD reaches the hot-added drive: Target is: TAVO" "grep -q '^Target is: TAVO' upd1.out" "$(head -c 600 upd1.out)"
t "Z47UPD asks" "grep -qF 'Do you want to UPDATE ?[y/n]' upd1.out"
t "the kernel has the drive now" "[ -e $dev6 ] && [ -n '$(node6)' ]"
first=$(node6)
t "udev gave group krz47r the new node and its delete attribute" \
    "[ \"\$(stat -c %G /dev/$first):\$(stat -c %G $dev6/delete)\" = krz47r:krz47r ]" "$(ls -l /dev/$first $dev6/delete)"
t "its serial number is the first drive's" "[ '$(serial6)' = K70000001 ]" "$(serial6)"

# Taken out of the fixture: the updater says so at once. Parallel SCSI tells the kernel nothing:
# its device stays.
host-hmp "device_del cd6a" >/dev/null
sleep 1
s0=$(date +%s)
as_op "Z47UPD --bus=sg fw.bin 6" </dev/null >upd2.out 2>&1
t "no drive: Target was not detected" "grep -q 'Target was not detected' upd2.out" "$(head -c 600 upd2.out)"
t "... within seconds" "[ $(( $(date +%s) - s0 )) -lt 20 ]"

# Another drive in the fixture at 6, one more put in at 5: XCDB's scan lists both, each on a device
# of its own (the one at 6 replaces the first drive's).
plug cd6b K70000002
plug cd5 K70000005 5
: > scan.keys
as_op "XCDB --bus=sg --keys=scan.keys --screen=scan.screen --trace=scan.trace" >scan.out 2>&1
t "XCDB's scan lists the new drive at ID 6" "grep -q 'ID = 6 :          --- CD-ROM    TAVO     CD-R KRZ47R      1.08 ---' scan.screen" \
    "$(grep 'ID = 6' scan.screen)"
t "XCDB's scan lists the drive put in at 5" "grep -q 'ID = 5 :          --- CD-ROM    TAVO     CD-R KRZ47R      1.08 ---' scan.screen" \
    "$(grep 'ID = 5' scan.screen)"
t "XCDB's scan: NoConnect elsewhere" "[ \$(grep -c -- '--- NoConnect ' scan.screen) = 5 ]"
t "the kernel's device at 6 is the second drive's" "[ '$(serial6)' = K70000002 ]" "$(serial6)"
echo "nodes: first drive $first, second $(node6)"

# Swapped without a command in between (the kernel still has the second drive's device): atpZ47's
# item 1 reaches the third on a device of its own.
host-hmp "device_del cd6b" >/dev/null
sleep 1
plug cd6c K70000003
t "the kernel still has the second drive's device" "[ -e $dev6 ]"
printf '" " <wait 3000> <Esc>\n' > atp.keys
as_op "atpZ47 --bus=sg --io=none --keys=atp.keys --screen=atp.screen --trace=atp.trace /F:z47r.set /N:LINE1,KRZ47R /T:6" >atp.out 2>&1
# QEMU's CD-ROM answers REQUEST SENSE with no sense at all (the kernel took its unit attention), so
# item 1 asks for the caddy to be ejected: the drive answered.
reached() { # NAME: atpZ47's item 1 reached the drive
    t "$1: item 1 says Eject Caddy" "grep -qF ' Error! Eject Caddy and try again. ' $1.screen" "$(grep -A1 ' 1.Inquiry' $1.screen | tail -1)"
    t "$1: not the POWER SWITCH error" "! grep -q 'POWER SWITCH' $1.screen"
    t "$1: the reset and REQUEST SENSE done" \
        "grep -q ' reset srb 01 ' $1.trace || grep -q ' reset srb 04 host 20 ' $1.trace && grep -q ' cdb 03 00 00 00 FF 00 in .* srb 01 ' $1.trace" \
        "$(grep -m2 'reset\|cdb 03' $1.trace)"
}
reached atp
t "the kernel's device is the third drive's" "[ '$(serial6)' = K70000003 ]" "$(serial6)"
# Put in at 3, where the kernel has never had a device: atpZ47's item 1 finds it.
plug cd3 K70000004 3
printf '" " <wait 3000> <Esc>\n' > atp3.keys
as_op "atpZ47 --bus=sg --io=none --keys=atp3.keys --screen=atp3.screen --trace=atp3.trace /F:z47r.set /N:LINE1,KRZ47R /T:3" >atp3.out 2>&1
reached atp3
t "op may scan and drop what it takes" "! grep -q 'may not' upd1.out upd2.out scan.out atp.out atp3.out"
if [ $fails -gt 0 ]; then # what to look at
    ls -l /dev/sg* $dev6 2>&1; dmesg | tail -30
    for f in *.trace *.screen *.out; do echo "== $f"; head -c 4000 $f; done
fi
echo "checks done"
