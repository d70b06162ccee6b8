#!/usr/bin/env bash
# The SG transport against sg_turs on the same device in one guest boot (an LSI adapter, a CD-ROM
# at ID 6): XCDB's repeat loop and a program's own loop over the manager as ratios to
# `sg_turs -n N -t`, the transport alone and a bare write-and-read loop (what the layers cost
# against what the kernel costs), and the processor time the program takes while a request is out
# (the CD throttled; also with the wait as it was, blind 300 us sleeps) and while it idles.
# By default the guest's clock counts instructions (run-guest.sh --icount): a rate is then the
# guest's instructions per command, kernel and program together, the same on every run and
# whatever else the host does. --wall measures on the wall clock instead; the guest then shares the
# host with whatever runs there, so the loops take turns in every round and each round's ratios are
# to the sg_turs run of that round. The figures are the medians of the rounds.
# Usage: run_sg_bench.sh [--wall] PATH/TO/sg_bench [N [ROUNDS]]   (N TEST UNIT READY a run,
#        default 10000; rounds default 3, 7 with --wall)
set -uo pipefail
clock=(--icount)
if [[ ${1:-} == --wall ]]; then clock=(); shift; fi
bench=${1:?usage: run_sg_bench.sh [--wall] PATH/TO/sg_bench [N [ROUNDS]]}
n=${2:-10000}
rounds=${3:-$(( ${#clock[@]} ? 3 : 7 ))}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/iso"
head -c 1048576 /dev/urandom > "$work/iso/DATA.BIN"
xorriso -as mkisofs -quiet -o "$work/cd.iso" "$work/iso" 2>/dev/null || { echo "making the ISO failed"; exit 1; }
cat > "$work/bench.sh" <<GUEST
for d in /sys/class/scsi_generic/*; do [ "\$(readlink \$d/device)" = ../../../0:0:6:0 ] && node=/dev/\${d##*/}; done
sg_turs -n 10 \$node >/dev/null 2>&1
for round in \$(seq $rounds); do
  echo "round \$round"
  sg_turs -n $n -t \$node 2>&1 | sed -n 's/.* \([0-9.]*\) operations\/sec.*/sg_turs \1 commands\/s/p'
  sg_bench bare 6 $n
  sg_bench bus 6 $n
  sg_bench xcdb 6 $n
  sg_bench manager 6 $n
done
host-hmp 'block_set_io_throttle d-cd6 512 0 0 0 0 0' >/dev/null
sg_bench wait 6 2000
GUEST
"$here/../../tests/guest/run-guest.sh" -q "${clock[@]}" --timeout 280 --prog "$bench" --cd 6="$work/cd.iso" --script "$work/bench.sh" |
    tee "$work/out.txt" | grep -v "=====" 
awk 'function median(a, k,   i, j, t) { for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
                                       return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2 }
     $1 == "round" { r = $2 } $1 == "sg_turs" { t[r] = $2 }
     $1 == "bare_loop" { bare[r] = $2 / t[r] } $1 == "bus_loop" { bus[r] = $2 / t[r] }
     $1 == "xcdb_loop" { x[r] = $2 / t[r] } $1 == "manager_loop" { m[r] = $2 / t[r] }
     END { if (!r) exit 1
           for (i = 1; i <= r; i++) tt[i] = t[i]
           printf "ratios to sg_turs (median of %d rounds; sg_turs itself %.0f commands/s): XCDB loop %.2f, manager loop %.2f, transport alone %.2f, bare write and read %.2f\n",
                  r, median(tt, r), median(x, r), median(m, r), median(bus, r), median(bare, r) }' "$work/out.txt"
