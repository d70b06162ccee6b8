#!/usr/bin/env bash
# The simulated KRZ47R through the kernel: z47target serves tests/guest/z47target_bench.toml in a
# guest, where atpZ47, Z47UPD, ROMWRITE, XCDB and sg3_utils run over --bus=sg; the same programs
# run here over --bus=sim with the same bench file, setup and keys, and the results must agree.
# Run by ctest (krz_guest_test: KRZ_RUN_GUEST, KRZ_BIN, KRZ_SOURCE_DIR); exit 77: skipped.
set -uo pipefail
bin=${KRZ_BIN:?}
repo=${KRZ_SOURCE_DIR:?}
here=$repo/tests/guest
runner=${KRZ_RUN_GUEST:?}
for p in z47target atpZ47 XCDB Z47UPD ROMWRITE z47image; do
    [[ -x $bin/$p ]] || { echo "no $bin/$p"; exit 1; }
done

work=$(mktemp -d)
[[ -n ${KRZ_KEEP_WORK:-} ]] && echo "work: $work" || trap 'rm -rf "$work"' EXIT
sim=$work/sim guest=$work/guest
mkdir -p "$sim" "$guest"
for d in "$sim" "$guest"; do
    # The state file carries the flash from one program to the next, as the one bench in the guest does.
    { cat "$here/z47target_bench.toml"; echo; echo 'state = "state.toml"'; } >"$d/bench.toml"
    sed -i '/^\[targets.0\]/i state = "state.toml"' "$d/bench.toml" && sed -i '$d' "$d/bench.toml"
    # Items 1 to 13 (identification, disc, diagnostics, TOC, the CD seeks), two reads a seek.
    { sed 's/^\(\(Full\|1\/3\|Rnd\)CDLoop(x[124])\) *= *[0-9]*/\1 = 2/' "$repo/examples/z47r.set"
      echo "OffItem : 14,15,16,17,18,19,20,21,22,23,24"; } >"$d/z.set"
    printf '<Space>\n' >"$d/atp.keys"  # the run, then the script runs out (status 3)
    printf '"y"\n' >"$d/y.keys"
    : >"$d/xcdb-scan.keys"
    # TEST UNIT READY first: in the guest the kernel's sr driver has taken the drive's power-on
    # unit attention as it attached the device; here a fresh bench still holds it.
    tur='<Enter> <Down> <Enter> <Enter> <wait 500> <Enter> <Esc> <Enter>'
    # The command list, "Mode Sense Page 22h" (17th entry), run, then View/Edit Data.
    printf '%s %s<Enter> <wait 500> <Enter> <Esc> <Down> <Down> <Enter>\n' "$tur" \
        "$(printf '<Down> %.0s' $(seq 16))" >"$d/xcdb-page22.keys"
    # "Memory Map" (31st entry: second column, row 12), run from 00800000h.
    printf '%s <Right> %s<Enter> <Enter>\n' "$tur" "$(printf '<Down> %.0s' $(seq 11))" >"$d/xcdb-map.keys"
    cp "$repo/examples/scsi.cmd" "$d/"
    "$bin/z47image" --size 256 --revision 2.01 --date "1997/06/30 " "$d/fw201.bin" >/dev/null
    "$bin/z47image" --size 256 --revision 2.02 --date "1997/07/14 " "$d/fw202.bin" >/dev/null
done
# In the guest the operator's disc comes through the control pipe after item 1 (z47target_guest.sh).
sed -i '/^\[\[operator\]\]/,$d' "$guest/bench.toml"
cp "$here/z47target_guest.sh" "$guest/"

# Over --bus=sim, on the virtual clock.
(
    cd "$sim" || exit 1
    s="--bus=sim:bench.toml --clock=virtual"
    # In the guest's order: the workbench sees the drive at 6 after its updates.
    "$bin/atpZ47" $s --io=none --keys=atp.keys --screen=atp.screen /T:5 /F:z.set /N:LINE1,KRZ47R >atp.out 2>&1
    "$bin/Z47UPD" $s --keys=y.keys fw201.bin 6 >z47upd.out 2>&1
    "$bin/ROMWRITE" $s fw202.bin 6 >romwrite.out 2>&1
    for k in scan page22 map; do "$bin/XCDB" $s --keys=xcdb-$k.keys --screen=xcdb-$k.screen >/dev/null 2>&1; done
)

files=()
for f in "$guest"/*; do files+=(--file "$f:/job/$(basename "$f")"); done
# Stripped copies: the guest unpacks everything into its memory.
progs=()
mkdir "$work/bin"
for p in z47target atpZ47 XCDB Z47UPD ROMWRITE; do
    strip -o "$work/bin/$p" "$bin/$p" 2>/dev/null || cp "$bin/$p" "$work/bin/$p"
    progs+=(--prog "$work/bin/$p")
done
"$runner" --timeout 300 --smp 2 --modules "target_core_user tcm_loop" "${progs[@]}" "${files[@]}" \
    -- sh ./z47target_guest.sh >"$work/guest.log" 2>&1
rc=$?
[[ $rc == 77 ]] && { grep -m1 skipped "$work/guest.log"; exit 77; }
cat "$work/guest.log"
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
ok() { echo "ok   $*"; }
# The guest's section NAME.
section() { awk -v n="@@@ $1" '$0 == n {on = 1; next} /^@@@ end/ {on = 0} on' "$work/guest.log" | tr -d '\r'; }
[[ $rc == 0 ]] || fail "the guest run (status $rc)"

# atpZ47: the same verdict for every item and the same judgement. Seek times may differ by the
# kernel path's round trip; they are printed for the report.
verdicts() { sed -n 2,14p | cut -c2-38 | sed 's/-> *[0-9]\+ *\/.*/->timed/; s/ *$//'; }
judge() { sed -n 15,22p | awk -F'║' '{print $(NF-1)}'; }
if [[ "$(verdicts <"$sim/atp.screen")" == "$(section atp.screen | verdicts)" ]]; then ok "atpZ47 verdicts agree"
else fail "atpZ47 verdicts differ"; diff <(verdicts <"$sim/atp.screen") <(section atp.screen | verdicts); fi
[[ "$(judge <"$sim/atp.screen")" == "$(section atp.screen | judge)" ]] && ok "atpZ47 judgement agrees" || fail "atpZ47 judgement differs"
echo "atpZ47 times over --bus=sim:"; sed -n 3p "$sim/Z47R.csv"
echo "atpZ47 times through the kernel:"; section atp.csv | sed -n 3p

# XCDB: the scan's target lines, page 22h's bytes and the memory map as over --bus=sim.
targets() { grep -- '--- ' | sed 's/^[^-]*//'; }
[[ "$(targets <"$sim/xcdb-scan.screen")" == "$(section xcdb-scan | targets)" ]] && ok "XCDB scan agrees" ||
    { fail "XCDB scan differs"; diff <(targets <"$sim/xcdb-scan.screen") <(section xcdb-scan | targets); }
a=$(head -25 "$sim/xcdb-map.screen") b=$(section xcdb-map | head -25)
[[ "$a" == "$b" ]] && ok "XCDB memory map agrees" || { fail "XCDB memory map differs"; diff <(echo "$a") <(echo "$b"); }
# Page 22h, and past what the drive sent (its mode data length + 1) the buffer as it was: only what
# moved comes back through the kernel's loopback, as over --bus=sim.
bytes() { sed -n 4,7p | sed 's/^║ [0-9A-F]\{10\} //' | cut -c1-48 | tr -s ' -' '\n\n' | grep .; }
sent() { bytes | tr '\n' ' '; }
a=$(sent <"$sim/xcdb-page22.screen") b=$(section xcdb-page22 | sent)
[[ -n $a && "$a" == "$b" ]] && ok "XCDB page 22h agrees, and the bytes behind it" || fail "XCDB page 22h differs: [$a] [$b]"
grep -q "KRZ47R FIRMWARE" <(section xcdb-map) && ok "memory map shows the firmware" || fail "memory map"

# sg3_utils: the identification and page 22h as the programs have them.
section sg_inq | grep -q "Vendor identification: TAVO" && section sg_inq | grep -q "revision level: 1.08" &&
    ok "sg_inq sees TAVO CD-R KRZ47R 1.08" || fail "sg_inq"
page=$(section sg_modes22 | grep -o ' 22 [0-9a-f ]*' | head -1 | tr -s ' ' | tr a-f A-F)
[[ -n $page ]] && grep -q -- "${page:0:20}" <(section xcdb-page22 | tr -s ' ') && ok "sg_modes page 22h bytes are XCDB's" ||
    fail "sg_modes page 22h ($page) not in XCDB's data view"

# The updaters: their texts as over --bus=sim.
for p in z47upd romwrite; do
    a=$(tr -d '\r' <"$sim/$p.out" | grep -v '^ *$') b=$(section "$p" | grep -v '^ *$')
    [[ "$a" == "$b" ]] && ok "$p output agrees" || { fail "$p output differs"; diff <(echo "$a") <(echo "$b"); }
done
grep -q "Update was successfully completed" <(section z47upd) && grep -q "Version  : 2.01" <(section z47upd) &&
    ok "Z47UPD updated to 2.01" || fail "Z47UPD update"
# Without CAP_SYS_RAWIO and with read access only, the update is refused with the program's own
# message (the node is left out, or the kernel refuses WRITE BUFFER: "Write Buffer Fail") and the
# flash stays as it was.
grep -q "Z47UPD as op status 1" "$work/guest.log" &&
    grep -q -e "CAP_SYS_RAWIO" -e "Target was not detected" -e "Write Buffer Fail" <(section noraw) &&
    ! grep -q "Update was successfully completed" <(section noraw) &&
    ok "as op without CAP_SYS_RAWIO: refused with the program's message" || fail "op's update was not refused clearly"
echo "round trip: $(section sg_turs | grep -i 'per command\|time' | head -2 | tr '\n' ' ')"
echo "$fails host-side failures"
[[ $fails == 0 && $rc == 0 ]]
