#!/usr/bin/env bash
# Runs a shift of simulated drives through atpZ47 at several stations at once and keeps each
# station's Z47R.csv and the truth of its lot (Z47R-lot.csv): sample logs for z47report.
# Usage: examples/report/make-shift-logs.sh OUTDIR [DRIVES_PER_STATION [STATIONS]]
# Each station STn gets its own lot (seed 107 + n) of the shift in examples/bench/shift.toml.
# ATPZ47 names the program (default: build/bin/atpZ47 of this tree, else the installed one on PATH).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?usage: make-shift-logs.sh OUTDIR [DRIVES_PER_STATION [STATIONS]]}
drives=${2:-100}
stations=${3:-3}
atp=${ATPZ47:-$here/build/bin/atpZ47}
[[ -n ${ATPZ47:-} || -x $atp ]] || atp=$(command -v atpZ47 || echo "$atp")
[[ -x $atp ]] || { echo "make-shift-logs: no atpZ47 at $atp (bash scripts/build.sh, or set ATPZ47)" >&2; exit 1; }
[[ $drives =~ ^[1-9][0-9]*$ && $stations =~ ^[1-9][0-9]*$ ]] || { echo "make-shift-logs: counts must be positive numbers" >&2; exit 2; }
mkdir -p "$out"
pids=()
for ((n = 1; n <= stations; n++)); do
    dir="$out/ST$n"
    mkdir -p "$dir"
    sed -e "s/^drives = [0-9]*/drives = $drives/" -e "s/^seed = 107 /seed = $((107 + n)) /" \
        "$here/examples/bench/shift.toml" > "$dir/shift.toml"
    : > "$dir/shift.keys"
    # An empty key script: the lot's operator starts every drive, the program ends (status 3)
    # once the script has run out and nothing is left to test.
    (cd "$dir" && "$atp" --bus=sim:shift.toml --clock=virtual --keys=shift.keys --screen=shift.screen \
        "/F:$here/examples/bench/shift.set" "/N:ST$n,KRZ47R" > atpZ47.out 2>&1 || [[ $? == 3 ]]) &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[[ $status == 0 ]] || { echo "make-shift-logs: an atpZ47 run failed (see $out/ST*/atpZ47.out)" >&2; exit 1; }
for ((n = 1; n <= stations; n++)); do echo "$out/ST$n/Z47R.csv"; done
