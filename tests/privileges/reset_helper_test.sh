#!/usr/bin/env bash
# The reset helper on a real SCSI stack under udevd with the package's rules: z47reset installed as
# the package does (root:krz47r 0750, cap_sys_admin,cap_sys_rawio+p), a KRZ47R and a CD-ROM drive
# served by z47target. User op resets the KRZ47R, by node and through the programs' transport
# (which turn to the helper when the kernel refuses the program); every misuse is refused with
# its reason and reaches no drive: a device that is not a KRZ47R, a node op may not write, a
# symbolic link, a node renumbered since it was named, a descriptor open read only. User other
# cannot run it. One boot.
set -uo pipefail
rg=${KRZ_RUN_GUEST:?}
bin=${KRZ_BIN:?}
src=${KRZ_SOURCE_DIR:?}
source "$src/tests/privileges/guest_verdict.sh"
helper=${KRZ_RESET_HELPER:?}
setcap=$(command -v setcap || echo /usr/sbin/setcap)
[[ -x $setcap ]] || { echo "skipped: setcap is missing (libcap2-bin)"; exit 77; }
command -v udevadm > /dev/null || { echo "skipped: udev is not installed (scripts/install-deps.sh)"; exit 77; }
for p in z47reset z47target bus_check atpZ47; do
    [[ -x $bin/$p ]] || { echo "no program $bin/$p"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{ printf 'seed = 1997\n[targets.3]\nmodel = "cdrom"\n'; cat "$src/tests/guest/krz47r_at6.toml"; } > "$work/bench.toml"
printf '" " <wait 3000>\n' > "$work/atp-keys" # one test run
{ echo "helper=$helper"; cat << 'GUEST'
fails=0
t() { if eval "$2" > /dev/null 2>&1; then echo "ok   $1"; else echo "FAIL $1"; fails=$((fails + 1)); fi; }
as() { who=$1; shift; su "$who" -c "cd /job && $*"; }
resets() { grep -c 'task management' z47.err; } # the resets that reached a drive
mkdir -p "$(dirname "$helper")"
cp /usr/local/bin/z47reset "$helper" && chown root:krz47r "$helper" && chmod 0750 "$helper" &&
    setcap cap_sys_admin,cap_sys_rawio+p "$helper"
t "the helper is installed with its capabilities" 'getcap "$helper" | grep -q "cap_sys_rawio,cap_sys_admin=p"'
start() { # z47target serving bench $1, udev done with its devices; sets krz, hctl, host, cd
    z47target --bench $1 > z47.out 2>> z47.err &
    zpid=$!
    i=0
    while ! grep -q ready z47.out 2> /dev/null && [ $i -lt 900 ]; do sleep 0.1; i=$((i + 1)); done
    udevadm settle --timeout=120
    krz=$(sed -n 's|^ID 6: KRZ47R \(/dev/sg[0-9]*\).*|\1|p' z47.out)
    hctl=$(sed -n 's|^ID 6: KRZ47R /dev/sg[0-9]* \[\(.*\)\]|\1|p' z47.out)
    cd=$(sed -n 's|^ID 3: CD-ROM \(/dev/sg[0-9]*\).*|\1|p' z47.out)
    host=${hctl%%:*}
}
start bench.toml
t "z47target ready: KRZ47R $krz [$hctl], CD-ROM $cd" '[ -n "$krz" ] && [ -n "$cd" ]'
t "the rule gives op the KRZ47R's node" 'ls -l $krz | grep -q "^crw-rw---- .* krz47r "'
chgrp krz47r $cd && chmod 0660 $cd # a drive op may write that is not a KRZ47R

n=$(resets)
t "op resets the KRZ47R by its node" 'as op $helper $krz $hctl && [ $(resets) = $((n + 1)) ]'
n=$(resets)
printf 'rights\nreset 6\n' | as op bus_check --adapter=tcm_loopback > op.out 2> op.err
t "op's program is refused the reset by the kernel and resets through the helper" \
    'grep -q "^6 reset host 00" op.out && ! grep -q refused op.err && [ $(resets) = $((n + 1)) ] && grep -q "^CapEff:.0000000000000000" op.out'
n=$(resets)
as op atpZ47 /F:z47r.set /N:LINE1,KRZ47R /T:6 --adapter=tcm_loopback --io=none --clock=virtual --keys=atp-keys --screen=atp.txt > atp.out 2>&1
t "op's atpZ47 resets the drive before its run" '[ $(resets) -gt $n ] && ! grep -q "reset was refused" atp.out'

n=$(resets)
as op $helper $cd > cd.out 2>&1; rc=$?
t "not a KRZ47R: refused" '[ $rc = 1 ] && grep -q "not a KRZ47R (the device is " cd.out'
printf 'reset 3\n' | as op bus_check --adapter=tcm_loopback > op-cd.out 2> op-cd.err
t "not a KRZ47R through the transport: refused, with the helper's reason" \
    'grep -q "^3 reset host" op-cd.out && ! grep -q "^3 reset host 00" op-cd.out && grep -q "reset was refused (z47reset: not a KRZ47R" op-cd.err'
ln -s $krz /tmp/krz
as op $helper /tmp/krz > link.out 2>&1; rc=$?
t "a symbolic link: refused" '[ $rc = 1 ] && grep -q "symbolic link" link.out'
chmod 0640 $krz
as op $helper $krz > ro.out 2>&1; rc=$?
t "a node op may not write: refused" '[ $rc = 1 ] && grep -q "may not open it for reading and writing" ro.out'
as op "$helper - $hctl < $krz" > fd-ro.out 2>&1; rc=$?
t "a descriptor open read only: refused" '[ $rc = 1 ] && grep -q "not open for reading and writing" fd-ro.out'
printf 'reset 6\n' | as op bus_check --adapter=tcm_loopback > op-ro.out 2> op-ro.err
t "a node op may only read, through the transport: refused, saying why" \
    '! grep -q "^6 reset host 00" op-ro.out && grep -q "reset was refused (it needs write access" op-ro.err'
chmod 0660 $krz
# The caller named the node when it was the drive at 3 (a renumbering since).
as op $helper $krz ${host}:0:3:0 > addr.out 2>&1; rc=$?
t "a node renumbered since the caller named it: refused" '[ $rc = 1 ] && grep -q "renumbered: the node is at $hctl, not at ${host}:0:3:0" addr.out'
t "no misuse reached a drive" '[ $(resets) = $n ]'

as other $helper $krz > other.out 2>&1; rc=$?
t "other cannot run the helper" '[ $rc != 0 ] && grep -qi "permission denied" other.out'
setcap -r "$helper"
printf 'reset 6\n' | as op bus_check --adapter=tcm_loopback > nocap.out 2> nocap.err
t "a helper without its capabilities: the program says so" \
    '! grep -q "^6 reset host 00" nocap.out && grep -q "reset was refused (z47reset: lacks CAP_SYS_ADMIN and CAP_SYS_RAWIO" nocap.err'
kill $zpid; wait $zpid
if [ $fails != 0 ]; then
    for f in *.out *.err; do echo "--- $f"; head -20 "$f"; done
fi
exit $fails
GUEST
} > "$work/guest.sh"

progs=()
for p in z47reset z47target bus_check atpZ47; do
    strip -o "$work/$p" "$bin/$p" 2> /dev/null || cp "$bin/$p" "$work/$p"
    progs+=(--prog "$work/$p")
done
out=$("$rg" -q --timeout 360 --mem 512 --udev --modules "target_core_user tcm_loop" "${progs[@]}" \
    --prog "$setcap" --prog "$(command -v getcap || echo /usr/sbin/getcap)" \
    --file "$src/debian/krz47r-line-tools.udev:/usr/lib/udev/rules.d/59-krz47r-line-tools.rules" \
    --file "$work/bench.toml" --file "$work/atp-keys" --file "$src/examples/z47r.set" \
    --script "$work/guest.sh" 2>&1)
guest_verdict $? "$out"
