#!/usr/bin/env bash
# A shift of lot drives through the kernel, on a guest laid out like a station PC: the SATA boot
# disk's hosts come first, the SCSI card after them, udevd with the package's rule gives the drives'
# nodes to krz47r, and the operator op runs the installed atpZ47 (the reset through the helper).
# z47target serves a bench whose [lot] has 10 drives (good ones, failed self tests, wrong revisions,
# one that never answers), atpZ47 tests one after the other over --bus=sg, and z47target's
# "change-drive" puts the next in after each drive line is logged, so each drive leaves the kernel
# and comes back as a new device. The same lot over --bus=sim must give the same drive lines, the
# same truth and the same drive records (identity, unit serial, outcome, stop item, verdicts).
# Run by ctest (krz_guest_test); exit 77: skipped.
set -uo pipefail
bin=${KRZ_BIN:?} repo=${KRZ_SOURCE_DIR:?} runner=${KRZ_RUN_GUEST:?}
here=$repo/tests/guest
helper=${KRZ_RESET_HELPER:?}
setcap=$(command -v setcap || echo /usr/sbin/setcap)
for p in z47target atpZ47 z47reset; do [[ -x $bin/$p ]] || { echo "no $bin/$p"; exit 1; }; done
for p in "$setcap" "$(command -v jq)" "$(command -v udevadm)"; do
    [[ -x $p ]] || { echo "setcap, jq or udevadm is missing (scripts/install-deps.sh)"; exit 1; }
done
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
{ echo "helper=$helper"; cat <<'GUEST'; } >"$guest/lot_guest.sh"
t0=$(date +%s)
# Installed as the package installs it: atpZ47 and the reset helper root:krz47r 0750 with their
# file capabilities; op works in a folder of its own, z47target runs as root in /job.
mkdir -p "$(dirname "$helper")" /opt/krz /job/op
cp /usr/local/bin/z47reset "$helper" && chown root:krz47r "$helper" && chmod 0750 "$helper" &&
    setcap cap_sys_admin,cap_sys_rawio+p "$helper" || echo "the reset helper could not be installed"
cp /usr/local/bin/atpZ47 /opt/krz/atpZ47 && chown root:krz47r /opt/krz/atpZ47 && chmod 0750 /opt/krz/atpZ47 &&
    setcap cap_sys_rawio+p /opt/krz/atpZ47 || echo "atpZ47 could not be installed"
cp lot.set lot.keys /job/op/ && chown -R op /job/op
# The LSI card (without devices) is adapter 0, the bench's loopback host adapter 1: the station
# file names the loopback host.
mkdir -p /etc/krz47r && echo "adapters = tcm_loopback" > /etc/krz47r/station.conf
z47target --bench lot.toml --control /run/z47.ctl --verbose >z47.out 2>z47.err &
zpid=$!
i=0; while ! grep -q ready z47.out 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
udevadm settle --timeout=30
cat z47.out
echo "hosts: $(for h in /sys/class/scsi_host/host*; do echo "${h##*host} $(cat $h/proc_name)"; done | sort -n |
    awk '$2 != last { printf "%s ", $2; last = $2 }')"
echo "node: $(ls -l "$(sed -n 's|^ID 6: KRZ47R \(/dev/sg[0-9]*\).*|\1|p' z47.out)" 2>&1 | awk '{ print $1, $3, $4 }')"
su op -c "cd /job/op && exec /opt/krz/atpZ47 --io=none --keys=lot.keys --screen=lot.screen --trace=lot.trace /F:lot.set /N:LINE1,KRZ47R /T:6" >atp.out 2>&1 &
apid=$!
lines() { c=$(grep -c '^ *[0-9][0-9]*,' /job/op/Z47R.csv 2>/dev/null); echo ${c:-0}; }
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
node=$(ls $(at6)/scsi_generic 2>/dev/null)
echo "power off" >/run/z47.ctl
i=0; while [ -n "$(at6)" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -z "$(at6)" ] && echo "power off: no device at 6" || echo "power off: still $(at6)"
sg_turs /dev/${node:-none} >/dev/null 2>&1; echo "power off: TEST UNIT READY status $?"
echo "power on" >/run/z47.ctl
i=0; while [ -z "$(at6)" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -n "$(at6)" ] && echo "power on: a device at 6 again" || echo "power on: no device at 6"
echo quit >/run/z47.ctl; wait $zpid
echo "z47target status $?"
echo "resets done: $(grep -c ' 0:6:0 reset srb 01 ' op/lot.trace), INQUIRY on adapter 0: $(grep -c ' 0:6:0 cdb 12 00 ' op/lot.trace)"
for f in op/Z47R.csv op/Z47R.jsonl Z47R-lot.csv op/lot.screen atp.out z47.err; do echo "@@@ $f"; cat $f; echo "@@@ end"; done
GUEST
sed -i "s/DRIVES/$drives/g" "$guest/lot_guest.sh"
cp "$sim/lot.toml" "$sim/lot.set" "$guest/" 2>/dev/null
files=()
for f in "$guest"/*; do files+=(--file "$f:/job/$(basename "$f")"); done
mkdir "$work/bin"
for p in z47target atpZ47 z47reset; do strip -o "$work/bin/$p" "$bin/$p" 2>/dev/null || cp "$bin/$p" "$work/bin/$p"; done
truncate -s 16M "$work/sata.img"
"$runner" --timeout 360 --smp 2 --sata "$work/sata.img" --udev --modules "target_core_user tcm_loop" \
    --prog "$work/bin/z47target" --prog "$work/bin/atpZ47" --prog "$work/bin/z47reset" --prog "$setcap" \
    --file "$repo/debian/krz47r-line-tools.udev:/usr/lib/udev/rules.d/59-krz47r-line-tools.rules" \
    "${files[@]}" -- sh ./lot_guest.sh >"$work/guest.log" 2>&1
rc=$?
[[ $rc == 77 ]] && { grep -m1 skipped "$work/guest.log"; exit 77; }
section() { awk -v n="@@@ $1" '$0 == n {on = 1; next} /^@@@ end/ {on = 0} on' "$work/guest.log" | tr -d '\r'; }
grep -v '^@@@' "$work/guest.log" | grep -v '^[║╔╚╠]' | head -40
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
ok() { echo "ok   $*"; }
[[ $rc == 0 ]] || fail "the guest run (status $rc)"
# The station's layout: libata's hosts first, the LSI card, then the bench's loopback host, which
# the station file makes adapter 0; the drive's node is the group's through the package's rule, and
# op's runs reset each drive (but the one that never answers) through the helper.
grep -qx 'hosts: ahci sym53c8xx tcm_loopback ' "$work/guest.log" &&
    ok "hosts: the SATA disk's first, then the LSI card, then the loopback host" || fail "$(grep '^hosts:' "$work/guest.log")"
grep -qx 'node: crw-rw---- root krz47r' "$work/guest.log" && ok "the drive's node is root:krz47r 0660 (udev)" ||
    fail "$(grep '^node:' "$work/guest.log")"
read -r resets inquiries < <(sed -n 's/^resets done: \([0-9]*\), INQUIRY on adapter 0: \([0-9]*\)$/\1 \2/p' "$work/guest.log")
! grep -qi 'refused\|permission denied\|not set up' <(section atp.out) <(section op/lot.screen) && ((${resets:-0} >= drives - 1 && ${inquiries:-0} >= drives - 1)) &&
    ok "op's runs: nothing refused, $resets resets done, $inquiries INQUIRY to adapter 0 ID 6" ||
    fail "op's runs: ${resets:-no} resets done; $(grep -i 'refused\|denied\|not set up' <(section atp.out) | head -3)"
# The drive lines (the start line names the start time, which differs) and the truth of the lot.
a=$(tail -n +2 "$sim/Z47R.csv" | tr -d '\r') b=$(section op/Z47R.csv | tail -n +2)
[[ $(grep -c '^ *[0-9]*,' <<<"$a") == "$drives" ]] && ok "$drives drive lines over --bus=sim" || fail "over --bus=sim: $a"
[[ "$a" == "$b" ]] && ok "the drive lines through the kernel are those over --bus=sim" ||
    { fail "drive lines differ"; diff <(echo "$a") <(echo "$b"); }
truth=$(tr -d '\r' <"$sim/Z47R-lot.csv") b=$(section Z47R-lot.csv)
[[ "$truth" == "$b" ]] && ok "the same drives, in the same order" || { fail "the lot's truth differs"; diff <(echo "$truth") <(echo "$b"); }
grep -q ', no_answer,' <<<"$truth" && grep -q ', none,' <<<"$truth" && grep -q ', self_test,' <<<"$truth" &&
    ok "the lot has good drives, failed self tests and one that never answers" || fail "the lot's defects: $truth"
# Each drive that answers came to the kernel as a new device; the one that never answers had none
answering=$(grep -c '^ *[0-9]*, K7[0-9]*, [a-z_]*,' <<<"$truth") silent=$(grep -c ', no_answer,' <<<"$truth")
came=$(section z47.err | grep -c ': ID 6: K7[0-9]* /dev/sg')
left=$(section z47.err | grep -c ': ID 6: the drive left the kernel')
# (the first was there from the start; the last is switched off and on once more at the end)
[[ $came == $((answering - silent)) && $left -ge $((answering - silent)) ]] &&
    ok "each drive left the kernel and the next came as a new device ($left left, $came came)" ||
    fail "devices: $left left, $came came, for $answering drives ($silent never answer)"
grep -q '^power off: no device at 6' "$work/guest.log" && grep -q '^power on: a device at 6 again' "$work/guest.log" &&
    ok "switched off the drive leaves the kernel, switched on it comes back" || fail "power off and on: $(grep '^power' "$work/guest.log")"
# The drive records: one for each drive line, in its order, and for each the same identity, unit
# serial, outcome, stop item and items (verdicts, values, messages: no note of a station not set
# up) as over --bus=sim; times and the trace differ. Compared member by member (jq -S), never as
# text: the writer's member order is its own.
section op/Z47R.jsonl >"$work/guest.jsonl"
record='{counter, station, product, list, mode, items_off, setup: .setup.sha256, drive, outcome, stop_item,
         items: [.items[] | {item, verdict, result, values, messages}]}'
a=$(jq -c -S "$record" "$sim/Z47R.jsonl") b=$(jq -c -S "$record" "$work/guest.jsonl") || b="(not JSON Lines)"
[[ $(grep -c . <<<"$a") == "$drives" && -n $b && "$a" == "$b" ]] && ok "the $drives drive records through the kernel agree with those over --bus=sim" ||
    { fail "drive records differ"; diff <(echo "$a") <(echo "$b"); }
a=$(section op/Z47R.csv | sed -n 's/^ *\([0-9][0-9]*\),.*/\1/p' | tr '\n' ' ') b=$(jq -r .counter "$work/guest.jsonl" 2>&1 | tr '\n' ' ')
[[ -n $a && "$a" == "$b" ]] && ok "a record for each drive line, in the same order" || fail "drive lines $a, records $b"
# The unit serials the drives gave through the kernel (INQUIRY page 80h) are the lot's.
a=$(awk -F', *' '/^ *[0-9]+, K7/ { print $1 + 0, ($3 == "no_answer" ? "-" : $2) }' <<<"$truth")
b=$(jq -r '"\(.counter) \(.drive.unit_serial // "-")"' "$work/guest.jsonl" 2>&1)
[[ $(grep -c ' K7' <<<"$b") == $((answering - silent)) && "$a" == "$b" ]] &&
    ok "each record's unit serial is its drive's in the lot's truth ($((answering - silent)) serials)" ||
    { fail "unit serials"; diff <(echo "$a") <(echo "$b"); }
echo "$fails host-side failures"
[[ $fails == 0 ]]
