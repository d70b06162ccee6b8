#!/usr/bin/env bash
# The SG transport against sg_turs on the same device in one guest boot (an LSI adapter, a CD-ROM
# at ID 6): XCDB's repeat loop and a program's own loop over the manager as ratios to
# `sg_turs -n N -t`, the same loop with the wait as it was (blind 300 us sleeps), and the
# processor time the program takes while a request is out (the CD throttled) and while it idles.
# Usage: run_sg_bench.sh PATH/TO/sg_bench [N]     (N TEST UNIT READY each, default 20000)
set -uo pipefail
bench=${1:?usage: run_sg_bench.sh PATH/TO/sg_bench [N]}
n=${2:-20000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/iso"
head -c 1048576 /dev/urandom > "$work/iso/DATA.BIN"
xorriso -as mkisofs -quiet -o "$work/cd.iso" "$work/iso" 2>/dev/null || { echo "making the ISO failed"; exit 1; }
cat > "$work/bench.sh" <<GUEST
for d in /sys/class/scsi_generic/*; do [ "\$(readlink \$d/device)" = ../../../0:0:6:0 ] && node=/dev/\${d##*/}; done
sg_turs -n 10 \$node >/dev/null 2>&1
for round in 1 2 3; do
  sg_turs -n $n -t \$node 2>&1 | sed -n 's/.* \([0-9.]*\) operations\/sec.*/sg_turs \1 commands\/s/p'
  sg_bench xcdb 6 $n
  sg_bench manager 6 $n
  sg_bench manager-blind 6 $n
done
host-hmp 'block_set_io_throttle d-cd6 512 0 0 0 0 0' >/dev/null
sg_bench wait 6 2000
GUEST
"$here/../../tests/guest/run-guest.sh" -q --timeout 280 --prog "$bench" --cd 6="$work/cd.iso" --script "$work/bench.sh" |
    tee "$work/out.txt" | grep -v "=====" 
awk '$1 == "sg_turs" { t += $2; nt++ } $1 == "xcdb_loop" { x += $2; nx++ }
     $1 == "manager_loop" { m += $2; nm++ } $1 == "manager_loop_blind" { b += $2; nb++ }
     END { if (nt && t) printf "ratios to sg_turs (mean of %d rounds): XCDB loop %.2f, manager loop %.2f, manager loop with the old blind wait %.2f\n", nt, x / nx / (t / nt), m / nm / (t / nt), b / nb / (t / nt) }' "$work/out.txt"
