# Runs in the guest (sourced by /bin/sh from /job): the four programs over --bus=sg against QEMU's
# CD-ROM at ID 6 (with a disc) and disk at ID 2 on adapter 0, each next to sg3_utils' view of the
# same device. One line per check, "ok" or "FAIL", then "checks done".
cd /job
fails=0
t() { # WHAT CONDITION [DETAIL]: one check
    if eval "$2" >/dev/null 2>&1; then echo "ok   $1"; else echo "FAIL $1${3:+: $3}"; fails=$((fails + 1)); fi
}
sg_of() { ls /sys/bus/scsi/devices/*:0:$1:0/scsi_generic 2>/dev/null | head -1; }
CD=/dev/$(sg_of 6)
HD=/dev/$(sg_of 2)
hex() { od -An -tx1 -v "$1" | tr 'a-f' 'A-F' | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
# The first N bytes of the hex dump in a screen file (lines "0000000000 05 80 ...-...").
screen_bytes() {
    awk -v n="$2" '{
        i = index($0, "00000000"); if (!i) next
        rest = substr($0, i + 11, 48); gsub("-", " ", rest)
        k = split(rest, b, " ")
        for (j = 1; j <= k && c < n; j++) { printf "%s%s", (c ? " " : ""), b[j]; c++ }
    } END { print "" }' "$1"
}
ffs() { i=0; s=""; while [ $i -lt $1 ]; do s="$s${s:+ }FF"; i=$((i + 1)); done; echo "$s"; }
xcdb() { # NAME KEYS: one XCDB run on a key script, its screen in NAME.screen
    printf '%s\n' "$2" > $1.keys
    XCDB --bus=sg --keys=$1.keys --screen=$1.screen --trace=$1.trace > $1.out 2>&1
}
# The first TUR after the scan may see a unit attention: settle both targets first.
for d in $CD $HD; do sg_turs $d >/dev/null 2>&1; sg_turs $d >/dev/null 2>&1; done

# sg3_utils' view.
sg_raw -o inq.cd -r 36 $CD 12 00 00 00 24 00 >/dev/null 2>&1
sg_raw -o inq.hd -r 36 $HD 12 00 00 00 24 00 >/dev/null 2>&1
sg_raw -o cap.hd -r 8 $HD 25 00 00 00 00 00 00 00 00 00 >/dev/null 2>&1
sg_raw -o sense.cd -r 18 $CD 03 00 00 00 12 00 >/dev/null 2>&1
last_lba=$(sg_readcap $HD | sed -n 's/.*Last LBA=\([0-9]*\).*/\1/p')
field() { dd if=$1 bs=1 skip=$2 count=$3 2>/dev/null; }
line_of() { printf -- '--- %-9s %-8s %-16s %-4s ---' "$2" "$(field $1 8 8)" "$(field $1 16 16)" "$(field $1 32 4)"; }

# XCDB: the scan lists the disk and the CD-ROM with their types, NoConnect elsewhere.
xcdb scan ''
for id in 0 1 3 4 5; do
    t "XCDB scan: ID $id NoConnect" "grep -q 'ID = $id :          --- NoConnect ' scan.screen"
done
t "XCDB scan: ID 2 as sg_inq sees the disk" "grep -qF 'ID = 2 :          $(line_of inq.hd HDD)' scan.screen"
t "XCDB scan: ID 6 as sg_inq sees the CD-ROM" "grep -qF 'ID = 6 :          $(line_of inq.cd CD-ROM)' scan.screen"

# REQUEST SENSE item: the sense the device returns (fixed format 70h), not zeros.
xcdb sense '<Enter> <Down> <Down> <Down> <Down> <Down> <Enter>'
shown=$(grep -A1 'Sense Data' sense.screen | tail -1; grep -A2 'Sense Data' sense.screen | tail -1)
shown=$(printf '%s\n' "$shown" | sed 's/[^0-9A-F -]//g; s/-/ /g' | tr -s ' \n' '  ' | cut -c2-54)
t "XCDB REQUEST SENSE shows the device's sense" "[ '$shown' = '$(hex sense.cd)' ]" "'$shown' / '$(hex sense.cd)'"
t "XCDB REQUEST SENSE starts with 70h" "[ '${shown%% *}' = 70 ]"

# INQUIRY (36 bytes) of the CD-ROM equals sg_raw's; a Data In of 64 bytes that gets 36 keeps FFh
# in the rest; READ CAPACITY of the disk equals sg_raw's and sg_readcap's; WRITE SAME(10), a
# Data Out command the opcode table need not know, writes block 16 of the disk.
xcdb inq '<Enter> <Down> <Enter> <Enter>'
t "XCDB INQUIRY of the CD-ROM equals sg_raw" "[ '$(screen_bytes inq.screen 36)' = '$(hex inq.cd)' ]" \
    "$(screen_bytes inq.screen 36)"
xcdb short '<Enter> <Down> <Enter> <Down> <Enter>'
t "XCDB short Data In: 36 bytes as sg_raw, FFh after" \
    "[ '$(screen_bytes short.screen 64)' = '$(hex inq.cd) $(ffs 28)' ]" "$(screen_bytes short.screen 64)"
xcdb cap '<Up> <Up> <Up> <Up> <Enter> <Down> <Enter> <Down> <Down> <Enter>'
t "XCDB READ CAPACITY of the disk equals sg_raw" "[ '$(screen_bytes cap.screen 8)' = '$(hex cap.hd)' ]" \
    "$(screen_bytes cap.screen 8)"
t "sg_readcap agrees" "[ $(( 0x$(hex cap.hd | cut -d' ' -f1-4 | tr -d ' ') )) = '$last_lba' ]"
xcdb same '<Up> <Up> <Up> <Up> <Enter> <Down> <Enter> <Down> <Down> <Down> <Enter>'
t "XCDB WRITE SAME(10) Data Out done" \
    "grep -q ' cdb 41 00 00 00 00 10 00 00 01 00 out 512 moved 512 srb 01 host 00 bus 00 target 00 ' same.trace" \
    "$(grep ' cdb 41 ' same.trace)"
sg_raw -o blk16 -r 512 $HD 28 00 00 00 00 10 00 00 01 00 >/dev/null 2>&1
t "the disk's block 16 holds the buffer's FFh" "[ '$(hex blk16)' = '$(ffs 512)' ]"

# Z47UPD identifies the CD-ROM and refuses it, ROMWRITE refuses it without showing it: an image
# goes to a KRZ47R only. A mistyped ID gets the usage. No WRITE BUFFER reaches any device.
echo y | Z47UPD --bus=sg --trace=upd.trace fw.bin 6 > upd.out 2>&1; rc=$?
t "Z47UPD: status 1" "[ $rc = 1 ]" "$rc"
t "Z47UPD: Target is: QEMU" "grep -q '^Target is: QEMU' upd.out"
t "Z47UPD: refuses the CD-ROM" "grep -q '^Target is not a KRZ47R: QEMU' upd.out && ! grep -qF 'UPDATE ?' upd.out"
ROMWRITE --bus=sg --trace=rom.trace fw.bin 6 < /dev/null > rom.out 2>&1; rc=$?
t "ROMWRITE: status 1" "[ $rc = 1 ]" "$rc"
t "ROMWRITE: refuses the CD-ROM after a silent INQUIRY" \
    "grep -q '^Target is not a KRZ47R: QEMU' rom.out && ! grep -q '^Target is:' rom.out && grep -q ' cdb 12 ' rom.trace"
for p in Z47UPD ROMWRITE; do
    for id in abc 8 -1 6x; do
        rm -f id.trace; echo y | $p --bus=sg --trace=id.trace fw.bin $id > id.out 2>&1; rc=$?
        t "$p ID '$id': the usage, status 1" "[ $rc = 1 ] && grep -q '^Usage :  $p <binary file>' id.out" "$rc"
        t "$p ID '$id': no command sent" "! grep -q ' cdb ' id.trace"
    done
    echo y | $p --bus=sg --trace=disk.trace fw.bin 2 > disk.out 2>&1; rc=$?
    t "$p at the disk: refused, status 1" "[ $rc = 1 ] && grep -q '^Target is not a KRZ47R: QEMU *QEMU HARDDISK' disk.out" "$rc"
    cat disk.trace >> upd.trace
done
t "no WRITE BUFFER was sent" "! grep -q ' cdb 3B ' upd.trace rom.trace"

# atpZ47 item 1 with a disc and without: the drive answers, so never the power/ID/cable error.
# SPACE starts the test, Esc (held back until the item has failed) asks to quit, and the program
# ends there with the key script run out.
atp() { # NAME
    printf '" " <wait 2000> <Esc>\n' > $1.keys
    atpZ47 --bus=sg --io=none --keys=$1.keys --screen=$1.screen --trace=$1.trace /F:z47r.set /N:LINE1,KRZ47R /T:6 > $1.out 2>&1
}
atp atp-disc
host-hmp "eject -f d-cd6" >/dev/null
sg_turs $CD >/dev/null 2>&1
atp atp-empty
for n in atp-disc atp-empty; do
    t "$n: item 1 says Eject Caddy" "grep -qF ' Error! Eject Caddy and try again. ' $n.screen"
    t "$n: not the POWER SWITCH error" "! grep -q 'POWER SWITCH' $n.screen"
    t "$n: REQUEST SENSE done" "grep -q ' cdb 03 00 00 00 FF 00 in .* srb 01 ' $n.trace" "$(grep -m1 'cdb 03' $n.trace)"
done
if [ $fails -gt 0 ]; then # what to look at
    for f in *.trace *.screen *.out; do echo "== $f"; head -c 6000 $f; done
fi
echo "checks done"
