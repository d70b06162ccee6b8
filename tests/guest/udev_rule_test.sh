#!/usr/bin/env bash
# The package's udev rules under a real udevd (the Debian udev package's daemon, rules and
# helpers, 60-block.rules and 60-cdrom_id.rules included): a KRZ47R served by z47target, idle,
# gets no command from the station's own software in 10 s, and its SCSI generic node is the
# group krz47r's, mode 0660; without the rules the kernel's media polling (GET EVENT STATUS
# NOTIFICATION, 4Ah) reaches it. One boot: first without the rules, then with them.
# Run by ctest (krz_guest_test: KRZ_RUN_GUEST, KRZ_BIN, KRZ_SOURCE_DIR); exit 77: skipped.
set -uo pipefail
bin=${KRZ_BIN:?}
src=${KRZ_SOURCE_DIR:?}
runner=${KRZ_RUN_GUEST:?}
[[ -x $bin/z47target ]] || { echo "no $bin/z47target"; exit 1; }
command -v udevadm > /dev/null || { echo "skipped: udev is not installed (scripts/install-deps.sh)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{ echo "seed = 1997"; cat "$src/tests/guest/krz47r_at6.toml"; } > "$work/bench.toml"
cp "$src/debian/krz47r-line-tools.udev" "$work/59-krz47r-line-tools.rules"
cp "$src/debian/krz47r-line-tools.krz47r-line-tools-seat.udev" "$work/71-krz47r-line-tools-seat.rules"

cat > "$work/guest.sh" << 'GUEST'
fails=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; fails=$((fails + 1)); }
alive() { [ -r /proc/$1/status ] && ! grep -q '^State:.*Z' /proc/$1/status; }
start() { # z47target up and udev done with the new device; sets sg and hctl
    # The last server's output goes first: its "ready" line, read before the new server's shell
    # has truncated the file, would be taken for this one's.
    rm -f z47.out
    z47target --bench bench.toml --verbose > z47.out 2> "$1" &
    zpid=$!
    i=0
    while ! grep -q ready z47.out 2> /dev/null && alive $zpid && [ $i -lt 900 ]; do sleep 0.1; i=$((i + 1)); done # slow under a loaded host
    sg=$(sed -n 's|^ID 6: KRZ47R \(/dev/sg[0-9]*\).*|\1|p' z47.out)
    hctl=$(sed -n 's|^ID 6: KRZ47R /dev/sg[0-9]* \[\(.*\)\]|\1|p' z47.out)
    udevadm settle --timeout=120
}
stop() { kill $zpid; wait $zpid; }
# Commands to the drive in the next 10 s, after the attach: the lines z47target writes for them.
idle_commands() {
    before=$(wc -l < "$1")
    sleep 10
    tail -n +$((before + 1)) "$1" | grep -c ': ID 6: [0-9A-F][0-9A-F]h '
}

# Without the package's rules: Debian's own poll the drive.
start plain.err
[ -n "$sg" ] && ok "z47target ready: KRZ47R at $sg [$hctl]" || { bad "z47target did not come up in $((i / 10)) s"; cat z47.out plain.err; exit 1; }
n=$(idle_commands plain.err)
grep -q ': ID 6: 4Ah ' plain.err && ok "without the rules the kernel polls the drive ($n commands in 10 s)" ||
    bad "without the rules no GET EVENT STATUS NOTIFICATION was seen ($n commands)"
[ -e /sys/bus/scsi/devices/$hctl/block ] && ok "without the rules the sr driver has the drive" || bad "no sr device"
# cdrom_id --lock-media locks the tray (PREVENT ALLOW MEDIUM REMOVAL) as the CD-ROM device comes.
grep -q ': ID 6: 1Eh ' plain.err && ok "without the rules cdrom_id probes the drive" || bad "cdrom_id never ran"
stop

# With them.
cp 59-krz47r-line-tools.rules 71-krz47r-line-tools-seat.rules /usr/lib/udev/rules.d/
udevadm control --reload
start rule.err
[ -n "$sg" ] || { bad "z47target did not come up again in $((i / 10)) s"; cat z47.out rule.err; exit 1; }
n=$(idle_commands rule.err)
[ "$n" = 0 ] && ok "with the rules an idle KRZ47R gets no command in 10 s" ||
    { bad "with the rules the idle drive got $n commands"; tail -n "$n" rule.err; }
! grep -q ': ID 6: 1Eh ' rule.err && ok "with the rules cdrom_id leaves the drive alone" || bad "cdrom_id ran"
[ ! -e /sys/bus/scsi/devices/$hctl/driver ] && [ ! -e /sys/bus/scsi/devices/$hctl/block ] &&
    ok "the sr driver is off the drive" || bad "the sr driver still has the drive"
ls -l "$sg" | grep -q '^crw-rw---- .* root *krz47r ' && ok "$sg is root:krz47r 0660" || bad "$sg: $(ls -l $sg)"
su op -c "sg_inq $sg" 2>&1 | grep -q 'Vendor identification: TAVO' && ok "op reaches the drive" || bad "op cannot reach the drive"
su other -c "sg_inq $sg" > /dev/null 2>&1 && bad "other reaches the drive" || ok "other does not reach the drive"
# The QEMU CD-ROM beside it keeps its driver, and its node is not the group's.
cd=$(ls /sys/bus/scsi/devices/0:0:3:0/scsi_generic)
[ -e /sys/bus/scsi/devices/0:0:3:0/block ] && ! ls -l /dev/$cd | grep -q krz47r && ok "another CD drive keeps sr, not krz47r" ||
    bad "another CD drive: $(ls -l /dev/$cd)"
stop
exit $fails
GUEST

out=$("$runner" -q --timeout 360 --udev --cd 3 --modules "target_core_user tcm_loop" --prog "$bin/z47target" \
    --file "$work/bench.toml" --file "$work/59-krz47r-line-tools.rules" --file "$work/71-krz47r-line-tools-seat.rules" \
    --script "$work/guest.sh" 2>&1)
rc=$?
echo "$out"
case $rc in
    0) echo "all checks passed" ;;
    77) exit 77 ;;
    *) echo "the guest run failed ($rc)"; exit 1 ;;
esac
