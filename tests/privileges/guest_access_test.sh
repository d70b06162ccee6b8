#!/usr/bin/env bash
# A station install on a real SCSI stack: the programs root:krz47r mode 0750, atpZ47 with the file
# capability cap_sys_rawio+p, the drive's SG node group krz47r mode 0660 (what the udev rule does),
# a disk only root may open. User op (in krz47r) reaches the drive, WRITE BUFFER and vendor
# commands included, holding no capability once the fixture card's ports are taken; on a node op
# may only read, writing commands stay refused; user other cannot start the programs, and a
# copy other may start gets a clear message and no access; nobody reaches the root-only disk; a
# set-user-ID-root copy keeps op's groups when a node is renumbered. One boot.
set -uo pipefail
rg=${KRZ_RUN_GUEST:?}
bin=${KRZ_BIN:?}
src=${KRZ_SOURCE_DIR:?}
setcap=$(command -v setcap || echo /usr/sbin/setcap)
[[ -x $setcap ]] || { echo "skipped: setcap is missing (libcap2-bin)"; exit 77; }
for p in Z47UPD XCDB atpZ47 bus_check z47image; do
    [[ -x $bin/$p ]] || { echo "no program $bin/$p"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/z47image" --size 256 --revision 2.01 --date "1997/06/30 " "$work/fw.bin" > /dev/null || exit 1
truncate -s 16M "$work/disk.img"
printf 'SYSTEM-DISK-BLOCK0' | dd of="$work/disk.img" conv=notrunc 2> /dev/null
disk_before=$(sha256sum < "$work/disk.img")
printf '<wait 200>\n' > "$work/keys"
printf '" " <wait 2000>\n' > "$work/atp-keys" # one test run

cat > "$work/guest.sh" << 'GUEST'
failed=""
t() { if eval "$2" > /dev/null 2>&1; then echo "ok   $1"; else echo "FAIL $1"; failed=1; fi; }
sg_of() { echo /dev/$(ls /sys/bus/scsi/devices/$1/scsi_generic); }
as() { who=$1; shift; su "$who" -c "cd /job && $*"; }
drive=$(sg_of 0:0:6:0)
disk=$(sg_of 0:0:2:0)
chgrp krz47r $drive && chmod 0660 $drive # the udev rule's work for a KRZ47R
# The install: root:krz47r 0750, atpZ47 with the capability (and bus_check, to show it given up);
# beside it copies anybody may start, and a set-user-ID-root copy.
mkdir -p /opt/krz/open /opt/krz/suid
for p in Z47UPD XCDB atpZ47 bus_check; do
    cp /usr/local/bin/$p /opt/krz/$p && chown root:krz47r /opt/krz/$p && chmod 0750 /opt/krz/$p
    cp /usr/local/bin/$p /opt/krz/open/$p && chmod 0755 /opt/krz/open/$p
done
setcap cap_sys_rawio+p /opt/krz/atpZ47
setcap cap_sys_rawio+p /opt/krz/bus_check
cp /usr/local/bin/bus_check /opt/krz/suid/ && chmod 4755 /opt/krz/suid/bus_check
t "the install carries the file capability" 'getcap /opt/krz/atpZ47 | grep -q "cap_sys_rawio=p" && getcap /opt/krz/bus_check | grep -q "cap_sys_rawio=p"'

checks='rights
inquiry 6
wbuf 6
vendor 6
inquiry 2
wbuf 2'
echo "$checks" | as op /opt/krz/bus_check > op.out 2> op.err
t "op: the user's ids and groups, no capability" 'grep -q "^Uid:.1000.1000.1000.1000" op.out && grep -q "^Groups:.*990" op.out && grep -q "^CapPrm:.0000000000000000" op.out && grep -q "^CapEff:.0000000000000000" op.out'
t "op: INQUIRY reaches the drive" 'grep -q "^6 ok QEMU" op.out'
t "op: WRITE BUFFER and a vendor command reach the drive (its own answers)" 'grep -q "^6 check 02/3A/00" op.out && grep -q "^6 check 05/20/00" op.out'
t "op: the root-only disk is left out, with a message" 'grep -q "^2 host 11" op.out && ! grep -q "^2 check" op.out && grep -q "$disk: permission denied" op.err'
chmod 0640 $drive
echo "$checks" | as op /opt/krz/bus_check > read-only.out 2> read-only.err
chmod 0660 $drive
t "a node op may only read: WRITE BUFFER and the vendor command do not reach the drive" '[ "$(grep -c "^6 " read-only.out)" = 3 ] && ! grep -q "^6 check" read-only.out'
as other /opt/krz/bus_check < /dev/null > other.out 2>&1
rc=$?
t "other cannot start the install" '[ $rc != 0 ] && grep -qi "permission denied" other.out && ! grep -q "^6 ok" other.out'
echo "$checks" | as other /opt/krz/open/bus_check > other.out 2> other.err
t "other with a copy it may start: no access, with a message" '! grep -q "^6 ok\|^6 check\|^2 ok\|^2 check" other.out && grep -q "$drive: permission denied" other.err && grep -q "^CapEff:.0000000000000000" other.out'

# The programs themselves.
echo y | as op /opt/krz/Z47UPD fw.bin 6 > upd-op.out 2>&1
(cd /job && echo y | /usr/local/bin/Z47UPD fw.bin 6 > upd-root.out 2>&1)
t "op: Z47UPD does with the drive what it does for root" 'grep -q "Target is: QEMU" upd-op.out && cmp upd-op.out upd-root.out && ! grep -qi "refused\|permission denied" upd-op.out'
echo y | as other /opt/krz/Z47UPD fw.bin 6 > upd-other.out 2>&1
t "other: Z47UPD does not start" '! grep -q "QEMU" upd-other.out && grep -qi "permission denied" upd-other.out'
echo y | as other /opt/krz/open/Z47UPD fw.bin 6 > upd-open.out 2>&1
rc=$?
t "other with a copy it may start: Z47UPD's message, no access" '[ $rc != 0 ] && ! grep -q "QEMU" upd-open.out && grep -q "$drive: permission denied" upd-open.out'
echo y | as op /opt/krz/Z47UPD fw.bin 2 > upd-disk.out 2>&1
rc=$?
t "op: Z47UPD aimed at the root-only disk does not reach it" '[ $rc != 0 ] && grep -q "$disk: permission denied" upd-disk.out'
as op /opt/krz/XCDB --keys=keys --screen=xcdb-op.txt > xcdb-op.out 2>&1
t "op: XCDB lists the drive" 'grep -q "ID = 6 :.*CD-ROM *QEMU" xcdb-op.txt && grep -q "ID = 2 :.*NoConnect" xcdb-op.txt'
as other /opt/krz/open/XCDB --keys=keys --screen=xcdb-other.txt > xcdb-other.out 2>&1
t "other with a copy it may start: XCDB lists nothing, says why" '! grep -q "QEMU" xcdb-other.txt && grep -q "$drive: permission denied" xcdb-other.out'
as op /opt/krz/atpZ47 /F:z47r.set /N:LINE1,KRZ47R /T:2 --clock=virtual --keys=atp-keys --screen=atp-op.txt > atp-op.out 2>&1
t "op: a test run by atpZ47 /T: at the root-only disk does not reach it: the station is not set up for it" 'grep -q "$disk: permission denied" atp-op.out && grep -q "Inquiry Test *->Not set up" atp-op.txt && ! grep -q "^ *1, " Z47R.csv'
t "op: atpZ47 takes the fixture card's ports through the file capability" '! grep -q "fixture card not available" atp-op.out'
as op /usr/local/bin/atpZ47 /F:z47r.set /N:LINE1,KRZ47R /T:2 --clock=virtual --keys=atp-keys --screen=atp-nocap.txt > atp-nocap.out 2>&1
t "op: a copy without it runs without the card and says why" 'grep -q "fixture card not available.*CAP_SYS_RAWIO" atp-nocap.out'
printf 'inquiry 2\nwbuf 2\n' | as op /opt/krz/suid/bus_check > suid-disk.out 2>&1
t "op with the set-user-ID-root copy: the root-only disk is left out too" '[ "$(grep -c "^2 host 11" suid-disk.out)" = 2 ] && grep -q "$disk: permission denied" suid-disk.out'

# A renumbering while a set-user-ID-root copy runs: the node is opened again with op's groups.
mkfifo in && chmod 666 in
as op /opt/krz/suid/bus_check < in > renum.out 2>&1 &
exec 3> in
printf 'rights\ninquiry 6\nwait\n' >&3
for i in $(seq 300); do grep -q waiting renum.out && break; sleep 0.1; done
echo 1 > /sys/bus/scsi/devices/0:0:5:0/delete
echo 1 > /sys/bus/scsi/devices/0:0:6:0/delete
echo "0 6 0" > /sys/class/scsi_host/host0/scan
echo "0 5 0" > /sys/class/scsi_host/host0/scan
moved=$(sg_of 0:0:6:0)
chgrp krz47r $moved && chmod 0660 $moved
printf 'inquiry 6\ninquiry 6\n' >&3
exec 3>&-
wait
t "renumbered: the drive has another node" '[ "$moved" != "$drive" ]'
t "renumbered: the set-user-ID copy runs as op with op's groups" 'grep -q "^Uid:.1000.1000.1000.1000" renum.out && grep -q "^Groups:.*990" renum.out && grep -q "^CapEff:.0000000000000000" renum.out'
t "renumbered: the drive is reached again at its new node" '[ "$(grep -c "^6 ok QEMU" renum.out)" -ge 2 ] && [ "$(tail -1 renum.out | cut -c1-9)" = "6 ok QEMU" ]'
if [ -n "$failed" ]; then
    for f in *.out *.err; do echo "--- $f"; head -30 "$f"; done
fi
GUEST

# Stripped: the guest keeps several copies of each in memory.
progs=()
for p in Z47UPD XCDB atpZ47 bus_check; do
    strip -o "$work/$p" "$bin/$p" 2> /dev/null || cp "$bin/$p" "$work/$p"
    progs+=(--prog "$work/$p")
done
out=$("$rg" -q --timeout 150 --mem 512 --hba lsi --hd 2="$work/disk.img" --cd 5 --cd 6 "${progs[@]}" \
    --prog "$setcap" --prog "$(command -v getcap || echo /usr/sbin/getcap)" \
    --file "$work/fw.bin" --file "$work/keys" --file "$work/atp-keys" --file "$src/examples/scsi.cmd" \
    --file "$src/examples/z47r.set" \
    --script "$work/guest.sh" 2>&1)
rc=$?
echo "$out"
case $rc in
    77) exit 77 ;;
    124 | 125) echo "the guest failed ($rc)"; exit 1 ;;
esac
failures=$(grep -c '^FAIL' <<< "$out")
[[ $(sha256sum < "$work/disk.img") == "$disk_before" ]] || { echo "FAIL the root-only disk was written"; failures=$((failures + 1)); }
grep -q '^ok ' <<< "$out" || { echo "FAIL no check ran"; failures=$((failures + 1)); }
((failures == 0)) || { echo "$failures checks failed"; exit 1; }
echo "all checks passed"
