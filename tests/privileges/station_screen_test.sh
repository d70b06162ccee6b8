#!/usr/bin/env bash
# atpZ47 on a real terminal (tmux) in the guest, on a KRZ47R served by z47target, under udevd with
# the package's rules, as an operator sees it. op runs the installed program: the drive is reset
# (through the reset helper) and tested, its line goes into Z47R.csv. other runs a copy it may start,
# without the fixture card's capability: the card's absence is told before the full screen, the
# drive's node is not other's, so the screen says the station is not set up, Z47R.csv gets no drive
# line, and both conditions are told again after the program has ended. One boot.
set -uo pipefail
rg=${KRZ_RUN_GUEST:?}
bin=${KRZ_BIN:?}
src=${KRZ_SOURCE_DIR:?}
source "$src/tests/privileges/guest_verdict.sh"
helper=${KRZ_RESET_HELPER:?}
setcap=$(command -v setcap || echo /usr/sbin/setcap)
tmux=$(command -v tmux) || { echo "skipped: tmux is missing"; exit 77; }
[[ -x $setcap ]] || { echo "skipped: setcap is missing (libcap2-bin)"; exit 77; }
command -v udevadm > /dev/null || { echo "skipped: udev is not installed (scripts/install-deps.sh)"; exit 77; }
terminfo=/usr/lib/terminfo
[[ -e $terminfo/x/xterm-256color && -e $terminfo/t/tmux-256color ]] || terminfo=/lib/terminfo
[[ -d /usr/lib/locale/C.utf8 ]] || { echo "skipped: no C.UTF-8 locale for tmux"; exit 77; }
for p in z47reset z47target atpZ47; do
    [[ -x $bin/$p ]] || { echo "no program $bin/$p"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The pressed disc is in the drive: item 1 fails at once, a verdict of the drive's own.
{ echo "seed = 1997"; cat "$src/tests/guest/krz47r_at6.toml"; cat << 'BENCH'; } > "$work/bench.toml"
[[operator]]
at_ms = 0
action = "insert"
disc = "KPTD-77"
target = 6
BENCH
{ echo "helper=$helper"; cat << 'GUEST'
mkdir -p /dev/pts && mount -t devpts -o mode=620,ptmxmode=666 devpts /dev/pts # tmux's terminals
fails=0
t() { if eval "$2" > /dev/null 2>&1; then echo "ok   $1"; else echo "FAIL $1"; fails=$((fails + 1)); fi; }
export LC_ALL=C.UTF-8
# The program in an 80x25 tmux pane as user $1 in /job/$1; keys with send-keys, the pane's text back.
tm() { who=$1; shift; su "$who" -c "LC_ALL=C.UTF-8 tmux -L atp-$who -f /dev/null $*"; }
screen_of() { tm $1 capture-pane -p -t atp; }
wait_for() { # user, text, seconds
    i=0
    while [ $i -lt $(($3 * 10)) ]; do
        screen_of $1 2> /dev/null | grep -q -- "$2" && return 0
        sleep 0.1; i=$((i + 1))
    done
    return 1
}
run_atp() { # user, program: started, waits for the main prompt
    mkdir -p /job/$1 && cp z47r.set /job/$1/ && chown -R $1 /job/$1
    # All the pane gets, from before the full screen to after it, also goes to $1.raw.
    tm $1 new-session -d -s atp -x 80 -y 25 "'cd /job/$1 && while [ ! -e pane.raw ]; do sleep 0.1; done && TERM=xterm-256color $2 /F:z47r.set /N:LINE1,KRZ47R /T:6 --adapter=tcm_loopback --clock=virtual; echo program ended; sleep 600'"
    tm $1 pipe-pane -t atp "'cat > /job/$1/pane.raw'"
    wait_for $1 "EXIT\[ESC\]" 30
}
end_atp() { # user: ESC, y; the pane's text after the program
    tm $1 send-keys -t atp Escape; sleep 0.5; tm $1 send-keys -t atp y
    wait_for $1 "program ended" 20
    screen_of $1 > $1.after
}

mkdir -p "$(dirname "$helper")" /opt/krz /opt/krz/open
cp /usr/local/bin/z47reset "$helper" && chown root:krz47r "$helper" && chmod 0750 "$helper" &&
    setcap cap_sys_admin,cap_sys_rawio+p "$helper"
cp /usr/local/bin/atpZ47 /opt/krz/atpZ47 && chown root:krz47r /opt/krz/atpZ47 && chmod 0750 /opt/krz/atpZ47
cp /usr/local/bin/atpZ47 /opt/krz/open/atpZ47 && chmod 0755 /opt/krz/open/atpZ47
z47target --bench bench.toml > z47.out 2> z47.err &
zpid=$!
i=0
while ! grep -q ready z47.out 2> /dev/null && [ $i -lt 900 ]; do sleep 0.1; i=$((i + 1)); done
udevadm settle --timeout=120
t "z47target ready, the drive's node root:krz47r 0660" 'ls -l $(sed -n "s|^ID 6: KRZ47R \(/dev/sg[0-9]*\).*|\1|p" z47.out) | grep -q "^crw-rw---- .* krz47r "'

# op: the installed program, no fixture card asked for.
resets=$(grep -c 'task management' z47.err)
run_atp op "/opt/krz/atpZ47 --io=none"; t "op: the main screen" '[ $? = 0 ]'
tm op send-keys -t atp Space
wait_for op "Eject Caddy" 30
screen_of op > op.screen
t "op: the drive is tested (item 1's own verdict)" 'grep -q "Inquiry Test *->Fail" op.screen && ! grep -q "not set up" op.screen'
t "op: the drive was reset, through the helper" '[ $(grep -c "task management" z47.err) -gt $resets ]'
end_atp op
t "op: the drive's line is in Z47R.csv" 'grep -q "^       1, XXXXX" /job/op/Z47R.csv'
t "op: nothing was refused" '! grep -qi "refused\|permission denied\|not set up" op.after'

# other: a copy it may start, without the card's capability, on a node that is not other's.
run_atp other /opt/krz/open/atpZ47; t "other: the main screen" '[ $? = 0 ]'
tm other send-keys -t atp Space
wait_for other "Not set up" 30
screen_of other > other.screen
t "other: the screen says the station is not set up" 'grep -q "Inquiry Test *->Not set up" other.screen && grep -q "Station not set up for the drive at ID 6: nothing logged" other.screen'
t "other: the message window names the device and the card" 'grep -q "/dev/sg[0-9]*: permission denied" other.screen && grep -q "fixture card" other.screen'
t "other: no verdict on the drive" '! grep -q "Fail\|Pass" other.screen'
end_atp other
t "other: Z47R.csv has no drive line" '[ -f /job/other/Z47R.csv ] && ! grep -q "^ *[0-9]*, " /job/other/Z47R.csv'
# The pane's output up to the full screen (the terminal's alternate screen).
t "other: the card's absence told before the full screen" \
    'awk "/\\[\\?1049h/ { exit } /fixture card not available/ { found = 1 } END { exit !found }" /job/other/pane.raw'
t "other: and again after the program" 'grep -q "fixture card not available" other.after'
t "other: the device told again after the program" 'grep -q "permission denied" other.after'
kill $zpid; wait $zpid
if [ $fails != 0 ]; then
    for f in *.screen *.after /job/*/Z47R.csv; do echo "--- $f"; cat "$f"; done
fi
exit $fails
GUEST
} > "$work/guest.sh"

progs=()
for p in z47reset z47target atpZ47; do
    strip -o "$work/$p" "$bin/$p" 2> /dev/null || cp "$bin/$p" "$work/$p"
    progs+=(--prog "$work/$p")
done
out=$("$rg" -q --timeout 360 --mem 512 --udev --modules "target_core_user tcm_loop" "${progs[@]}" \
    --prog "$setcap" --prog "$tmux" --file /usr/lib/locale/C.utf8:/usr/lib/locale/C.utf8 \
    --file "$terminfo/x:/lib/terminfo/x" --file "$terminfo/t:/lib/terminfo/t" --file "$terminfo/s:/lib/terminfo/s" \
    --file "$src/debian/krz47r-line-tools.udev:/usr/lib/udev/rules.d/59-krz47r-line-tools.rules" \
    --file "$work/bench.toml" --file "$src/examples/z47r.set" \
    --script "$work/guest.sh" 2>&1)
guest_verdict $? "$out"
