#!/usr/bin/env bash
# The instructions one TEST UNIT READY costs our own code in each loop of sg_null (XCDB's repeat,
# a program's loop over the manager, the transport alone), counted by callgrind: two runs of each
# loop, the difference of their instructions over the difference of their commands, so that
# start-up and the end drop out. Needs valgrind.
# Usage: null_cost.sh PATH/TO/sg_null [N]   (N commands in the shorter run, default 1000)
set -uo pipefail
bin=${1:?usage: null_cost.sh PATH/TO/sg_null [N]}
n=${2:-1000}
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() { # loop, commands: the instructions of a whole run
    valgrind --tool=callgrind --callgrind-out-file="$work/out" "$bin" "$1" "$2" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
for loop in xcdb manager bus; do
    a=$(count $loop "$n") b=$(count $loop $((2 * n)))
    [[ -n $a && -n $b ]] || { echo "$loop: the run failed"; exit 1; }
    echo "${loop}_loop $(( (b - a) / n )) instructions a command"
done
