#!/bin/sh
# In the guest, as root, in /job: z47target serves the bench file; the programs and sg3_utils reach
# the simulated KRZ47R through the kernel. Prints "ok"/"FAIL" lines and the programs' outputs
# between "@@@ NAME" and "@@@ end" for the host side to compare with the same runs over --bus=sim.
set -u
fails=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; fails=$((fails + 1)); }
show() { echo "@@@ $1"; cat "$2" 2>/dev/null; echo "@@@ end"; }
t0=$(date +%s)
step() { echo "at $(( $(date +%s) - t0 )) s: $*"; }
loopback=/sys/kernel/config/target/loopback/naa.5001405000047000
# The guest's LSI adapter (without devices) is adapter 0; the station file names the bench's host.
mkdir -p /etc/krz47r && echo "adapters = tcm_loopback" > /etc/krz47r/station.conf

alive() { [ -r /proc/$1/status ] && ! grep -q '^State:.*Z' /proc/$1/status; }
start_server() { # waits (bounded) for the "ready" line while the server runs; sets sg to the KRZ47R's device
    # The last server's output goes first: its "ready" line, read before the new server's shell
    # has truncated the file, would be taken for this one's.
    rm -f z47.out
    z47target --bench bench.toml --control /run/z47.ctl >z47.out 2>>z47.err &
    zpid=$!
    i=0
    while ! grep -q "ready" z47.out 2>/dev/null && alive $zpid && [ $i -lt 900 ]; do sleep 0.1; i=$((i + 1)); done
    sg=$(sed -n 's|^ID 6: KRZ47R \(/dev/sg[0-9]*\).*|\1|p' z47.out)
    [ -n "$sg" ] || { echo "z47target did not come up in $((i / 10)) s:"; cat z47.out; tail -n 20 z47.err; }
}

# A pipe another user made at the control path would let them command the root server: refused
# before anything reaches the kernel.
su other -c 'mkfifo -m 0666 /tmp/planted.ctl'
if timeout 30 z47target --bench bench.toml --control /tmp/planted.ctl >planted.out 2>&1; then
    bad "z47target took a control pipe someone else made"
elif grep -q "/tmp/planted.ctl: not used as the control pipe" planted.out && [ ! -e "$loopback" ] && [ -p /tmp/planted.ctl ]; then
    ok "a control pipe someone else made is refused"
else
    bad "a planted control pipe: $(cat planted.out)"
fi

start_server
[ -n "$sg" ] && ok "z47target ready, KRZ47R at $sg" || { bad "z47target did not come up"; cat z47.out z47.err; ls -la; dmesg | tail; exit 1; }
cat z47.out
for id in 0 3 5 6; do
    grep -q "^ID $id: .*/dev/sg[0-9]* \[[0-9]*:0:$id:0\]" z47.out && ok "ID $id at H:0:$id:0" || bad "ID $id not listed"
done

# atpZ47's run on the drive at 5 takes most of the boot on the real clock (the model's seek and
# spin times); everything else goes to the drive at 6 meanwhile. The operator puts KPTD-77 into
# the drive at 5 once item 1 has found it empty (its INQUIRY is in the trace), while item 2 waits
# for it: at a fixed time after the server's start, a loaded host could bring the disc before
# item 1's power-on check, which then rightly asks for it to be ejected.
step "atpZ47 on 5 started"
atpZ47 --io=none --keys=atp.keys --screen=atp.screen --trace=atp.trace /T:5 /F:z.set /N:LINE1,KRZ47R >atp.out 2>&1 &
apid=$!
(
    i=0
    while ! grep -q " cdb 12 00 00 00 24 00 " atp.trace 2>/dev/null && alive $apid && [ $i -lt 1200 ]; do
        sleep 0.1; i=$((i + 1))
    done
    grep -q " cdb 12 00 00 00 24 00 " atp.trace 2>/dev/null && timeout 20 sh -c 'echo "insert KPTD-77 5" >/run/z47.ctl' &&
        echo "ok   the operator put KPTD-77 into the drive at 5 after item 1's INQUIRY" ||
        echo "FAIL no INQUIRY of item 1 in $((i / 10)) s: $(tail -n 3 atp.trace 2>&1)"
) >operator.out &

step "sg3_utils see"
# sg3_utils see what the programs see.
sg_inq "$sg" >inq.txt 2>&1 && ok "sg_inq" || bad "sg_inq"
show sg_inq inq.txt
sg_modes -6 --page=0x22 --hex "$sg" >modes22.txt 2>&1 && ok "sg_modes page 22h" || bad "sg_modes page 22h"
show sg_modes22 modes22.txt

step "Round trip"
# Round trip of the kernel path: TEST UNIT READY is 0.5 ms in the model.
sg_turs -n 500 -t "$sg" >turs.txt 2>&1
show sg_turs turs.txt

step "A command the model never ends"
# A command the model never ends: the initiator's time-out, the abort, and the drive goes on.
sg_raw --timeout=3 "$sg" F6 00 00 00 00 01 00 00 00 00 >hung.txt 2>&1
show hung hung.txt
sg_turs "$sg" >/dev/null 2>&1; sg_turs "$sg" >/dev/null 2>&1
sg_inq "$sg" >/dev/null 2>&1 && ok "the drive answers after the abort" || bad "no answer after the abort"
grep -q "aborted 1 command" z47.err && ok "z47target saw the abort" || bad "z47target did not see the abort"
# A device reset from the initiator.
sg_reset -d "$sg" >/dev/null 2>&1
sg_turs "$sg" >/dev/null 2>&1
sg_inq "$sg" >/dev/null 2>&1 && ok "the drive answers after a device reset" || bad "no answer after a device reset"

step "An update refused"
# An update refused without CAP_SYS_RAWIO: user op, with read access to the node only. (With write
# access the sg driver of this kernel lets every command through, WRITE BUFFER included, so
# nothing would be refused.)
grep -q '^op:' /etc/passwd || echo 'op:x:1000:990:op:/job:/bin/sh' >>/etc/passwd
grep -q '^krz47r:' /etc/group || echo 'krz47r:x:990:op' >>/etc/group
chgrp 990 "$sg" && chmod 640 "$sg"
su op -c "Z47UPD --keys=y.keys fw201.bin 6" >noraw.out 2>&1
echo "Z47UPD as op status $?"
show noraw noraw.out

step "The updates through"
# The updates through the kernel, one after the other, then the new revisions.
Z47UPD --keys=y.keys fw201.bin 6 >z47upd.out 2>&1
echo "Z47UPD status $?"
show z47upd z47upd.out
ROMWRITE fw202.bin 6 >romwrite.out 2>&1
echo "ROMWRITE status $?"
show romwrite romwrite.out
# A drive reprogramming its flash answers no selection: its device leaves the kernel, and comes back
# (maybe on another node) once the new firmware runs.
hctl6=$(sed -n 's|^ID 6: KRZ47R /dev/sg[0-9]* \[\(.*\)\]|\1|p' z47.out)
i=0
while [ -e "/sys/bus/scsi/devices/$hctl6" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -n "$hctl6" ] && [ ! -e "/sys/bus/scsi/devices/$hctl6" ] && ok "the drive reprogramming its flash left the kernel" ||
    bad "the drive at $hctl6 kept its device while it reprogrammed its flash"
node6() { ls "/sys/bus/scsi/devices/$hctl6/scsi_generic" 2>/dev/null | head -1; }
i=0
until sg_inq "/dev/$(node6)" 2>/dev/null | grep -q "revision level: 2.02" || [ $i -ge 80 ]; do sleep 0.5; i=$((i + 1)); done
sg_inq "/dev/$(node6)" 2>/dev/null | grep -q "revision level: 2.02" && ok "revision 2.02 after ROMWRITE" || bad "no revision 2.02 after ROMWRITE"
sg=/dev/$(node6)

step "atpZ47's run ends"
# The run is over when its drive line is in the log (written at once, after the judgement is on
# the screen). The program then only polls for keys, and a key script that has run out ends it
# after a minute without requests: end it here instead, as a stop signal does between runs.
i=0
while kill -0 "$apid" 2>/dev/null && [ "$(wc -l 2>/dev/null <Z47R.csv || echo 0)" -lt 3 ] && [ $i -lt 1500 ]; do
    sleep 0.2; i=$((i + 1))
done
kill -TERM "$apid" 2>/dev/null
wait "$apid"
echo "atpZ47 status $?"
show atp.screen atp.screen
cat operator.out; grep -q "^FAIL" operator.out && fails=$((fails + 1))
show atp.csv Z47R.csv

step "The workbench"
# The workbench: the scan of the loopback host, page 22h in the data editor, the memory map. The
# updates left the drive at 6 as after a power-on: its unit attentions are taken first, until TEST
# UNIT READY gives the drive's settled state (no disc), as over --bus=sim where the scan and the
# keys' TEST UNIT READY take a fresh bench's two. A unit attention left over (or one raised by a
# disc becoming ready) would end the map's first D7h with CHECK CONDITION, and the map keeps that
# request's byte all the same: 00h, the buffer as it was.
i=0
until t=$(sg_turs -v "$sg" 2>&1) || echo "$t" | grep -q "Medium not present" || [ $i -ge 50 ]; do
    sleep 0.2; i=$((i + 1))
done
echo "$t" | grep -q "Medium not present" && ok "the drive at 6 settled: no disc, no unit attention" ||
    bad "the drive at 6 did not settle: $t"
XCDB --keys=xcdb-scan.keys --screen=xcdb-scan.screen >/dev/null 2>&1
show xcdb-scan xcdb-scan.screen
XCDB --keys=xcdb-page22.keys --screen=xcdb-page22.screen >/dev/null 2>&1
show xcdb-page22 xcdb-page22.screen
XCDB --keys=xcdb-map.keys --screen=xcdb-map.screen --trace=xcdb-map.trace >/dev/null 2>&1
show xcdb-map xcdb-map.screen
grep -q " cdb D7 " xcdb-map.trace && ! grep " cdb D7 " xcdb-map.trace | grep -qv " srb 01 " &&
    ok "every D7h of the memory map ended GOOD" ||
    bad "a D7h of the memory map failed: $(grep " cdb D7 " xcdb-map.trace | grep -v " srb 01 " | head -1)"

step "The updaters and a drive switched off"
# A drive switched off answers no selection: the updaters' REQUEST SENSEs end at once, and the
# updater says so well within a minute (not 60 s a command in silence).
echo "power off 6" >/run/z47.ctl
i=0
while [ -e "/sys/class/scsi_generic/${sg##*/}" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
t1=$(date +%s)
Z47UPD --keys=y.keys fw201.bin 6 >off.out 2>&1
off=$(( $(date +%s) - t1 ))
grep -q "^Target was not detected" off.out && [ $off -lt 60 ] && ok "Z47UPD to a drive switched off: not detected, in ${off} s" ||
    bad "Z47UPD to a drive switched off: ${off} s, $(tail -1 off.out)"
echo "power on 6" >/run/z47.ctl
i=0
until ls /sys/bus/scsi/devices | grep -q ':0:6:0$' || [ $i -ge 150 ]; do sleep 0.1; i=$((i + 1)); done # back

step "Removal on SIGTERM"
# Removal on SIGTERM; after a crash, the next start removes what was left.
kill -TERM "$zpid"; wait "$zpid"
echo "z47target status $?"
[ ! -e "$loopback" ] && [ -z "$(ls /sys/class/scsi_generic 2>/dev/null)" ] && ! ls /sys/kernel/config/target/core | grep -q user_47 &&
    ok "SIGTERM removed everything" || bad "SIGTERM left something: $(ls $loopback /sys/kernel/config/target/core 2>&1)"
start_server
kill -KILL "$zpid"; wait "$zpid" 2>/dev/null
[ -e "$loopback" ] && ok "a crash leaves the host" || bad "nothing left after a crash?"
start_server
grep -q "removed what an earlier run left" z47.err && [ -n "$sg" ] && ok "the next start cleaned up and came up" || bad "no clean start after a crash"
echo "status" >/run/z47.ctl; echo "quit" >/run/z47.ctl
wait "$zpid"
[ ! -e "$loopback" ] && ok "quit on the control pipe removed everything" || bad "quit left the host"
show z47target.err z47.err
echo "guest seconds $(( $(date +%s) - t0 ))"
echo "guest failures $fails"
exit $fails
