# Runs in the guest (sourced by /bin/sh from /job): a SATA disk (AHCI, libata), a USB stick and an
# LSI adapter with a CD-ROM at ID 6, in this host order. The programs run as the operator op, with
# the nodes they use given to the group krz47r as the package's udev rule does on a station.
cd /job
fails=0
t() { # WHAT CONDITION [DETAIL]: one check
    if eval "$2" >/dev/null 2>&1; then echo "ok   $1"; else echo "FAIL $1${3:+: $3}"; fails=$((fails + 1)); fi
}
host_of() { # DRIVER: the host number of the first host of that driver
    for h in /sys/class/scsi_host/host*; do
        [ "$(cat $h/proc_name)" = "$1" ] && { echo ${h##*host}; return; }
    done
}
sg_at() { ls /sys/bus/scsi/devices/$1/scsi_generic 2>/dev/null | head -1; }
ahci=$(host_of ahci) usb=$(host_of usb-storage) lsi=$(host_of sym53c8xx)
t "hosts: AHCI ($ahci), then USB ($usb), then LSI ($lsi)" "[ -n '$ahci' ] && [ '$ahci' -lt '$usb' ] && [ '$usb' -lt '$lsi' ]"
for d in $lsi:0:6:0 $usb:0:0:0 $ahci:0:0:0; do
    n=$(sg_at $d)
    t "sg node of $d" "[ -n '$n' ]"
    [ -n "$n" ] && chgrp krz47r /dev/$n && chmod 0660 /dev/$n
done
for n in $(ls /sys/bus/scsi/devices/$lsi:0:6:0/scsi_generic); do sg_turs /dev/$n >/dev/null 2>&1; sg_turs /dev/$n >/dev/null 2>&1; done

as_op() { su op -c "cd /job && $1"; }
xcdb() { # NAME KEYS OPTIONS: one XCDB run as op on a key script, its screen in NAME.screen
    printf '%s\n' "$2" > $1.keys
    as_op "XCDB --bus=sg $3 --keys=$1.keys --screen=$1.screen --trace=$1.trace > $1.out 2>&1"
}
upd() { # NAME OPTIONS: Z47UPD fw.bin 6 as op, answering n should it ask
    echo n | su op -c "cd /job && Z47UPD --bus=sg $2 --trace=$1.trace fw.bin 6" > $1.out 2>&1
}
cd_line='ID = 6 :          --- CD-ROM    QEMU     QEMU CD-ROM      2.5+ ---'
usb_line='ID = 0 :          --- HDD       QEMU     QEMU HARDDISK    2.5+ ---'
sata_line='ID = 0 :          --- HDD       ATA      QEMU HARDDISK    2.5+ ---'

# No option: adapter 0 is the LSI adapter.
upd upd ''
t "Z47UPD: the CD-ROM at ID 6 identified" "grep -q '^Target is: QEMU    QEMU CD-ROM' upd.out" "$(cat upd.out)"
t "Z47UPD: no WRITE BUFFER to it (not a KRZ47R)" "grep -q '^Target is not a KRZ47R' upd.out && ! grep -q ' cdb 3B ' upd.trace"
t "Z47UPD: on adapter 0" "grep -q ' 0:6:0 cdb 12 ' upd.trace" "$(head -3 upd.trace)"
xcdb scan '' ''
t "XCDB scan: the CD-ROM at ID 6 of adapter 0" "grep -qF '$cd_line' scan.screen && grep -q ' 0:6:0 cdb 12 ' scan.trace"
t "XCDB scan: not the SATA or USB disk at ID 0" "grep -q 'ID = 0 :          --- NoConnect ' scan.screen"
xcdb hosts '<Ctrl-Q>' ''
t "adapter screen: 0 is the LSI adapter" "grep -q 'Host Adapter No = 0 :    --- sym53c8xx $lsi:0 *---' hosts.screen" "$(grep 'Host Adapter' hosts.screen)"
t "adapter screen: 1 is the USB bridge" "grep -q 'Host Adapter No = 1 :    --- usb-storage $usb:0 *---' hosts.screen"
t "adapter screen: two adapters" "! grep -q 'Host Adapter No = 2' hosts.screen"

# --adapter: by driver name, host number and host:channel, in both forms.
xcdb usb '' '--adapter=usb-storage'
t "--adapter=usb-storage: the stick's disk at ID 0" "grep -qF '$usb_line' usb.screen" "$(grep 'ID = ' usb.screen)"
xcdb sata '' "--adapter $ahci"
t "--adapter $ahci (host): the SATA disk at ID 0" "grep -qF '$sata_line' sata.screen" "$(grep 'ID = ' sata.screen)"
xcdb ahci '<Ctrl-Q>' '--adapter=ahci'
t "--adapter=ahci: every port an adapter" "grep -q 'Host Adapter No = 5 :    --- ahci $((ahci + 5)):0 *---' ahci.screen" "$(grep 'Host Adapter' ahci.screen)"
upd upd-hc "--adapter=$usb:0,$lsi:0"
t "--adapter=$usb:0,$lsi:0: the CD-ROM is on adapter 1" "grep -q '^Target was not detected' upd-hc.out"
xcdb hc '' "--adapter=$usb:0,$lsi:0"
t "--adapter=$usb:0,$lsi:0: adapter 0 is the stick" "grep -qF '$usb_line' hc.screen"

# The station file: read by every program, overridden by the option; a bad one stops them.
mkdir -p /etc/krz47r
echo "adapters = usb-storage, sym53c8xx  # the stick first" > /etc/krz47r/station.conf
chmod 0644 /etc/krz47r/station.conf
xcdb station '' ''
t "station file: adapter 0 is the stick" "grep -qF '$usb_line' station.screen"
upd upd-station ''
t "station file: Z47UPD finds no target at ID 6 of adapter 0" "grep -q '^Target was not detected' upd-station.out"
upd upd-over '--adapter=sym53c8xx'
t "--adapter overrides the station file" "grep -q '^Target is: QEMU    QEMU CD-ROM' upd-over.out"
echo "adapters = sym 53c8xx" > /etc/krz47r/station.conf
upd upd-bad ''
t "a bad station file: one line naming it" \
    "[ \"\$(cat upd-bad.out)\" = \"Z47UPD: /etc/krz47r/station.conf:1: bad adapter 'sym 53c8xx' (name it by driver name, host number or host:channel)\" ]" \
    "$(cat upd-bad.out)"
rm -r /etc/krz47r

if [ $fails -gt 0 ]; then # what to look at
    lsscsi -H; lsscsi -g
    for f in *.screen *.out *.trace; do echo "== $f"; head -c 3000 $f; done
fi
echo "checks done"
