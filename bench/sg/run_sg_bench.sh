#!/usr/bin/env bash
# The SG transport against sg3_utils on the same devices (an LSI adapter, a CD-ROM at ID 6, a disk
# at ID 2), in two guest boots:
# - TEST UNIT READY: XCDB's repeat loop and a program's own loop over the manager as ratios to
#   `sg_turs -n N -t`, the transport alone, a bare write-and-read loop and a bare SG_IO loop (what
#   the layers cost against what the kernel costs, each way of sending the command), and the processor time the program takes while a request is out
#   (the CD throttled; also with the wait as it was, blind 300 us sleeps) and while it idles.
#   By default the guest's clock counts instructions (run-guest.sh --icount): the emulator finishes
#   a TEST UNIT READY while it is sent, so a rate is then the guest's instructions per command,
#   kernel and program together (printed beside the ratios), the same on every run and whatever else
#   the host does. --wall measures them on the wall clock instead.
# - 64 KiB READ(10) from the disk: XCDB's repeat loop against sg_read (the same block again and
#   again), the manager's loop against sg_dd (one block after the other), and bare loops that take
#   the data each way the driver offers (sg_bench bareReads), against sg_read. Always on the wall clock:
#   a disk read ends when the emulator's I/O is done, which the instruction count does not pace, so
#   with --icount their rates are no measure of instructions (they varied from 214 to 11,346 a
#   second between rounds).
# On the wall clock the guest shares the host with whatever runs there, so the loops take turns in
# every round and each round's ratios are to the sg3_utils run of that round. The figures are the
# medians of the rounds.
# Usage: run_sg_bench.sh [--wall] PATH/TO/sg_bench [N [ROUNDS]]   (N TEST UNIT READY a run,
#        default 10000; rounds default 3, 7 with --wall; the reads: 2048 a run, 7 rounds)
set -uo pipefail
clock=(--icount)
if [[ ${1:-} == --wall ]]; then clock=(); shift; fi
bench=${1:?usage: run_sg_bench.sh [--wall] PATH/TO/sg_bench [N [ROUNDS]]}
n=${2:-10000}
rounds=${3:-$(( ${#clock[@]} ? 3 : 7 ))}
reads=2048 readRounds=7
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/iso"
head -c 1048576 /dev/urandom > "$work/iso/DATA.BIN"
xorriso -as mkisofs -quiet -o "$work/cd.iso" "$work/iso" 2>/dev/null || { echo "making the ISO failed"; exit 1; }
truncate -s 128M "$work/disk.img"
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
cat > "$work/reads.sh" <<GUEST
for d in /sys/class/scsi_generic/*; do [ "\$(readlink \$d/device)" = ../../../0:0:2:0 ] && node=/dev/\${d##*/}; done
sg_turs -n 10 \$node >/dev/null 2>&1
for round in \$(seq $readRounds); do
  echo "round \$round"
  sg_read if=\$node bs=512 bpt=128 count=$((reads * 128)) time=1 2>&1 |
      sed -n 's/.* was \([0-9.]*\) secs.*/sg_read \1 secs/p'
  sg_bench xcdb 2 $reads 65536
  sg_dd if=\$node of=/dev/null bs=512 bpt=128 count=$((reads * 128)) time=1 2>&1 |
      sed -n 's/.*: \([0-9.]*\) secs.*/sg_dd \1 secs/p'
  sg_bench manager 2 $reads 65536
  sg_bench bare 2 $reads 65536
done
GUEST
"$here/../../tests/guest/run-guest.sh" -q "${clock[@]}" --timeout 280 --prog "$bench" --cd 6="$work/cd.iso" --script "$work/bench.sh" |
    tee "$work/out.txt" | grep -v "=====" 
awk -v icount=${#clock[@]} '
     function median(a, k,   i, j, t) { for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
                                       return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2 }
     $1 == "round" { r = $2 } $1 == "sg_turs" { t[r] = $2 }
     $1 == "bare_loop" { bare[r] = $2 / t[r]; bareN[r] = $2 } $1 == "bare_sgio" { sgio[r] = $2 / t[r]; sgioN[r] = $2 } $1 == "bus_loop" { bus[r] = $2 / t[r]; busN[r] = $2 }
     $1 == "xcdb_loop" { x[r] = $2 / t[r]; xN[r] = $2 } $1 == "manager_loop" { m[r] = $2 / t[r]; mN[r] = $2 }
     END { if (!r) exit 1
           for (i = 1; i <= r; i++) tt[i] = t[i]
           printf "TEST UNIT READY, ratios to sg_turs (median of %d rounds; sg_turs itself %.0f commands/s): XCDB loop %.3f, manager loop %.3f, transport alone %.3f, bare write and read %.3f, bare SG_IO %.3f\n",
                  r, median(tt, r), median(x, r), median(m, r), median(bus, r), median(bare, r), median(sgio, r)
           # One instruction is one nanosecond of the guest clock.
           if (icount)
               printf "instructions a command: sg_turs %.0f, XCDB loop %.0f, manager loop %.0f, transport alone %.0f, bare write and read %.0f, bare SG_IO %.0f\n",
                      1e9 / median(tt, r), 1e9 / median(xN, r), 1e9 / median(mN, r), 1e9 / median(busN, r), 1e9 / median(bareN, r), 1e9 / median(sgioN, r) }' "$work/out.txt"
"$here/../../tests/guest/run-guest.sh" -q --timeout 280 --prog "$bench" --hd 2="$work/disk.img" --script "$work/reads.sh" |
    tee "$work/reads.txt" | grep -v "=====" 
awk -v n=$reads '
     function median(a, k,   i, j, t) { for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
                                       return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2 }
     $1 == "round" { r = $2 } $1 == "sg_read" { sr[r] = n / $2 } $1 == "sg_dd" { sd[r] = n / $2 }
     $1 == "xcdb_read" { x[r] = $2 / sr[r] } $1 == "manager_read" { m[r] = $2 / sd[r] }
     $1 ~ /^bare_/ { way[$1] = 1; bare[$1, r] = $2 / sr[r] }
     END { if (!r) exit 1
           for (i = 1; i <= r; i++) { a[i] = sr[i]; b[i] = sd[i] }
           printf "64 KiB READ(10), wall clock (median of %d rounds; sg_read %.0f, sg_dd %.0f commands/s): XCDB loop %.3f of sg_read, manager loop %.3f of sg_dd\n",
                  r, median(a, r), median(b, r), median(x, r), median(m, r)
           line = "the same without layers, ratios to sg_read:"
           for (w in way) { for (i = 1; i <= r; i++) c[i] = bare[w, i]; line = line sprintf(" %s %.3f", w, median(c, r)) }
           print line }' "$work/reads.txt"
