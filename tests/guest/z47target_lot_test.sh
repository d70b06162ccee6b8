#!/usr/bin/env bash
# A shift of lot drives through the kernel: z47target serves a bench whose [lot] has 10 drives (good
# ones, failed self tests, wrong revisions, one that never answers), atpZ47 tests one after the other
# over --bus=sg, and z47target's "change-drive" puts the next in after each drive line is logged, so
# each drive leaves the kernel and comes back as a new device. The same lot over --bus=sim must give
# the same drive lines and the same truth. Run by ctest (krz_guest_test); exit 77: skipped.
set -uo pipefail
bin=${KRZ_BIN:?} repo=${KRZ_SOURCE_DIR:?} runner=${KRZ_RUN_GUEST:?}
here=$repo/tests/guest
for p in z47target atpZ47; do [[ -x $bin/$p ]] || { echo "no $bin/$p"; exit 1; }; done
work=$(mktemp -d)
[[ -n ${KRZ_KEEP_WORK:-} ]] && echo "work: $work" || trap 'rm -rf "$work"' EXIT
sim=$work/sim guest=$work/guest
mkdir -p "$sim" "$guest"
drives=10
for d in "$sim" "$guest"; do
    cat >"$d/lot.toml" <<'TOML'
seed = 1997
start = 1997-06-02T06:00:00
reference_disc = "KPTD-77"

[targets.6]
model = "KRZ47R"

[lot]
drives = 10
seed = 47
serial_prefix = "K7"
truth = "Z47R-lot.csv"

[lot.defects]
self_test = 20
wrong_revision = 20
no_answer = 15
TOML
    # Identification and the self test: items 1 and 3.
    { cat "$repo/examples/bench/shift.set"; echo "OffItem : 2,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24"; } >"$d/lot.set"
done
# Over --bus=sim, on the virtual clock: Shift-F12 puts the next drive in after each run.
keys=""
for i in $(seq $drives); do keys+=' " " <wait 8000>'; ((i < drives)) && keys+=' <Shift-F12> <wait 1000>'; done
echo "$keys" >"$sim/lot.keys"
(cd "$sim" && "$bin/atpZ47" --bus=sim:lot.toml --clock=virtual --keys=lot.keys --screen=lot.screen \
    /F:lot.set /N:LINE1,KRZ47R /T:6 >atp.out 2>&1)
# Through the kernel on the real clock: a run every 12 s; the guest puts the next drive in as soon
# as a drive line is logged.
keys=""
for i in $(seq $drives); do keys+=' " " <wait 12000>'; done
echo "$keys" >"$guest/lot.keys"
cat >"$guest/lot_guest.sh" <<'GUEST'
t0=$(date +%s)
# The guest's LSI adapter (without devices) is adapter 0; the station file names the bench's host.
mkdir -p /etc/krz47r && echo "adapters = tcm_loopback" > /etc/krz47r/station.conf
z47target --bench lot.toml --control /run/z47.ctl --verbose >z47.out 2>z47.err &
zpid=$!
i=0; while ! grep -q ready z47.out 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
cat z47.out
atpZ47 --io=none --keys=lot.keys --screen=lot.screen --trace=lot.trace /F:lot.set /N:LINE1,KRZ47R /T:6 >atp.out 2>&1 &
apid=$!
lines() { c=$(grep -c '^ *[0-9][0-9]*,' Z47R.csv 2>/dev/null); echo ${c:-0}; }
n=1
while [ $n -le DRIVES ] && kill -0 $apid 2>/dev/null; do
    i=0; while [ "$(lines)" -lt $n ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
    echo "drive $n logged at $(( $(date +%s) - t0 )) s: $(ls /sys/bus/scsi/devices | grep ':0:6:0' || echo 'no device at 6')"
    [ $n -lt DRIVES ] && echo change-drive >/run/z47.ctl
    n=$((n + 1))
done
kill -TERM $apid 2>/dev/null; wait $apid
# Switched off and on: the device goes, and comes back as a new one.
at6() { ls -d /sys/bus/scsi/devices/*:0:6:0 2>/dev/null; }
echo "power off" >/run/z47.ctl
i=0; while [ -n "$(at6)" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -z "$(at6)" ] && echo "power off: no device at 6" || echo "power off: still $(at6)"
sg_turs /dev/sg0 >/dev/null 2>&1; echo "power off: TEST UNIT READY status $?"
echo "power on" >/run/z47.ctl
i=0; while [ -z "$(at6)" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -n "$(at6)" ] && echo "power on: a device at 6 again" || echo "power on: no device at 6"
echo quit >/run/z47.ctl; wait $zpid
echo "z47target status $?"
for f in Z47R.csv Z47R-lot.csv lot.screen z47.err; do echo "@@@ $f"; cat $f; echo "@@@ end"; done
GUEST
sed -i "s/DRIVES/$drives/g" "$guest/lot_guest.sh"
cp "$sim/lot.toml" "$sim/lot.set" "$guest/" 2>/dev/null
files=()
for f in "$guest"/*; do files+=(--file "$f:/job/$(basename "$f")"); done
mkdir "$work/bin"
for p in z47target atpZ47; do strip -o "$work/bin/$p" "$bin/$p" 2>/dev/null || cp "$bin/$p" "$work/bin/$p"; done
"$runner" --timeout 360 --smp 2 --modules "target_core_user tcm_loop" --prog "$work/bin/z47target" \
    --prog "$work/bin/atpZ47" "${files[@]}" -- sh ./lot_guest.sh >"$work/guest.log" 2>&1
rc=$?
[[ $rc == 77 ]] && { grep -m1 skipped "$work/guest.log"; exit 77; }
section() { awk -v n="@@@ $1" '$0 == n {on = 1; next} /^@@@ end/ {on = 0} on' "$work/guest.log" | tr -d '\r'; }
grep -v '^@@@' "$work/guest.log" | grep -v '^[║╔╚╠]' | head -40
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
ok() { echo "ok   $*"; }
[[ $rc == 0 ]] || fail "the guest run (status $rc)"
# The drive lines (the start line names the start time, which differs) and the truth of the lot.
a=$(tail -n +2 "$sim/Z47R.csv" | tr -d '\r') b=$(section Z47R.csv | tail -n +2)
[[ $(grep -c '^ *[0-9]*,' <<<"$a") == "$drives" ]] && ok "$drives drive lines over --bus=sim" || fail "over --bus=sim: $a"
[[ "$a" == "$b" ]] && ok "the drive lines through the kernel are those over --bus=sim" ||
    { fail "drive lines differ"; diff <(echo "$a") <(echo "$b"); }
a=$(tr -d '\r' <"$sim/Z47R-lot.csv") b=$(section Z47R-lot.csv)
[[ "$a" == "$b" ]] && ok "the same drives, in the same order" || { fail "the lot's truth differs"; diff <(echo "$a") <(echo "$b"); }
grep -q ', no_answer,' <<<"$a" && grep -q ', none,' <<<"$a" && grep -q ', self_test,' <<<"$a" &&
    ok "the lot has good drives, failed self tests and one that never answers" || fail "the lot's defects: $a"
# Each drive that answers came to the kernel as a new device; the one that never answers had none
answering=$(grep -c '^ *[0-9]*, K7[0-9]*, [a-z_]*,' <<<"$a") silent=$(grep -c ', no_answer,' <<<"$a")
came=$(section z47.err | grep -c ': ID 6: K7[0-9]* /dev/sg')
left=$(section z47.err | grep -c ': ID 6: the drive left the kernel')
# (the first was there from the start; the last is switched off and on once more at the end)
[[ $came == $((answering - silent)) && $left -ge $((answering - silent)) ]] &&
    ok "each drive left the kernel and the next came as a new device ($left left, $came came)" ||
    fail "devices: $left left, $came came, for $answering drives ($silent never answer)"
grep -q '^power off: no device at 6' "$work/guest.log" && grep -q '^power on: a device at 6 again' "$work/guest.log" &&
    ok "switched off the drive leaves the kernel, switched on it comes back" || fail "power off and on: $(grep '^power' "$work/guest.log")"
echo "$fails host-side failures"
[[ $fails == 0 ]]
