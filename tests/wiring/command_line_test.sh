#!/usr/bin/env bash
# The four programs' platform options as their users meet them: -h and -V end with status 0, a bad
# platform option with status 1 and a message naming it, and after "--" a word with dashes
# reaches the program (here as the updaters' image file).
#   command_line_test.sh BINDIR
set -uo pipefail
bin=$1
status=0
# expect STATUS TEXT PROGRAM ARGS...: the program ends with STATUS and prints TEXT (either stream)
expect() {
    local want=$1 text=$2 out got
    shift 2
    out=$("$bin/$1" "${@:2}" 2>&1 </dev/null)
    got=$?
    if [ "$got" != "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
        echo "FAIL: $*: status $got (not $want), \"$text\" wanted in: $out"
        status=1
    fi
}
for p in atpZ47 XCDB Z47UPD ROMWRITE; do
    expect 0 "$p (" "$p" -V
    expect 0 '-h, --help' "$p" -h
    expect 1 "$p: unknown option --xyz" "$p" --bus sim --xyz
    expect 1 "$p: missing value after --trace" "$p" --bus=sim --trace
done
for p in Z47UPD ROMWRITE; do
    expect 1 'Cannot Open Binary File' "$p" --bus sim -- -V 6
done
[ $status = 0 ] && echo "platform options of the four programs as told"
exit $status
