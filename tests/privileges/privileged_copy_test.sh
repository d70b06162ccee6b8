#!/usr/bin/env bash
# Runs the programs as an unprivileged user from a set-user-ID-root copy and from a copy with the
# CAP_SYS_RAWIO file capability, and shows that nothing the user names is read or written with
# rights the user does not have, and what the program holds while it runs. Needs root, setpriv and
# a file system that honours set-user-ID bits and file capabilities; exit 77 when it cannot run.
# Usage: privileged_copy_test.sh BIN_DIR REPO_ROOT
set -uo pipefail
bin=$1
repo=$2
skip() { echo "skipped: $*"; exit 77; }

[[ $(id -u) == 0 ]] || skip "needs root to make the privileged copies"
for t in setpriv setcap; do
    command -v "$t" >/dev/null || skip "$t is missing (util-linux, libcap2-bin)"
done
user=65534 # nobody: no access of its own to anything made here
group=4242 # a supplementary group the run must keep

work=$(mktemp -d /tmp/krz-priv.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
as_user() { setpriv --reuid=$user --regid=$user --groups=$group "$@"; }

cp /usr/bin/id "$work/id" && chmod 4755 "$work/id"
[[ $(as_user "$work/id" -u 2>/dev/null) == 0 ]] ||
    skip "set-user-ID copies do not run here ($work is nosuid, or no_new_privs is set)"
cp /usr/bin/cat "$work/cat" && setcap cap_sys_rawio+p "$work/cat" 2>/dev/null &&
    as_user "$work/cat" /proc/self/status | grep -q '^CapPrm:.*20000$' ||
    skip "file capabilities do not work here"

programs=(atpZ47 XCDB Z47UPD ROMWRITE)
for kind in suid fcap; do
    mkdir "$work/$kind"
    for p in "${programs[@]}"; do
        [[ -x $bin/$p ]] || { echo "no program $bin/$p"; exit 1; }
        cp "$bin/$p" "$work/$kind/$p"
    done
done
chmod 4755 "$work"/suid/*
for p in "$work"/fcap/*; do setcap cap_sys_rawio+p "$p"; done

# Root's files: what must be neither read nor written, and a root directory nothing may appear in.
secret=SECRET-7f3a
root=$work/root
mkdir -m 755 "$root"

# The user's own directory: bench files, key scripts, the command file XCDB reads.
home=$work/home
mkdir "$home"
printf '<wait 100>\n' > "$home/keys"
printf '<wait 3000>\n' > "$home/long-keys"
bench() { printf 'seed = 1997\nstate = "%s"\n[targets.6]\nmodel = "KRZ47R"\npowered = true\n' "$1"; }
bench "$root/state.toml" > "$home/root-state.toml"
bench "$home/state.toml" > "$home/root-flash.toml"
printf '[drive.6]\nrevision = "1.08"\n' > "$home/state.toml"
bench "$root/new-state.toml" > "$home/new-state.toml"
cp "$repo/examples/z47r.set" "$repo/examples/scsi.cmd" "$home/"
chown -R $user:$user "$home"
chmod 755 "$home"
# Root's files, made again after a run that changed them (so that one fault is reported once),
# and a flash beside the user's state that only root may read or write.
root_files() {
    rm -f "$root"/*
    printf 'seed = 1\n# %s\n[targets.6]\nmodel = "%s"\n' $secret $secret > "$root/secret"
    printf '[drive.6]\nrevision = "ZZ99"\n# %s\n' $secret > "$root/state.toml"
    head -c 1024 /dev/zero | tr '\0' 'Z' > "$home/state.toml.flash6"
    chmod 600 "$root"/* "$home/state.toml.flash6"
    chown root:root "$home/state.toml.flash6"
    before=$(sums)
}
sums() { sha256sum "$root"/* "$home/state.toml.flash6" | sha256sum; }
root_files

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run KIND PROGRAM ARGS...: runs as the user in the user's directory; output in $out, status in $rc.
run() {
    local kind=$1 p=$2
    shift 2
    out=$(cd "$home" && as_user "$work/$kind/$p" "$@" 2>&1 < /dev/null)
    rc=$?
}
# refused DESCRIPTION [MESSAGE]: the run failed, saying MESSAGE, and showed nothing of root's files.
refused() {
    [[ $rc != 0 ]] || fail "$1: exit 0"
    [[ -z ${2:-} || $out == *"$2"* ]] || fail "$1: no \"$2\" in: ${out:0:200}"
    harmless "$1"
}
# harmless DESCRIPTION: nothing of root's files was shown, written or created.
harmless() {
    [[ $out != *$secret* && $out != *ZZ99* ]] || fail "$1: root's file shown: ${out:0:200}"
    [[ ! -s $home/screen || $(cat "$home/screen") != *ZZ99* ]] || fail "$1: root's state on the screen"
    if [[ -e $root/new || -e $root/new-state.toml ]]; then
        fail "$1: a file appeared in root's directory"
    elif [[ $(sums) != "$before" ]]; then
        fail "$1: a root file changed"
    fi
    rm -f "$home/screen"
    root_files
}

has_trace=0
"$bin/atpZ47" --help 2>/dev/null | grep -q -- --trace && has_trace=1
for kind in suid fcap; do
    for p in "${programs[@]}"; do
        what="$kind $p"
        run $kind $p --screen="$root/secret" --bus=sim:/nonexistent.toml
        refused "$what: --screen onto a root file with a failed start"
        run $kind $p --screen="$root/new" --bus=sim:/nonexistent.toml --clock=virtual
        refused "$what: --screen into root's directory with a failed start"
        run $kind $p --keys="$root/secret" --clock=virtual
        refused "$what: --keys of a root file" "cannot read the key script"
        run $kind $p --bus=sim:"$root/secret" --clock=virtual --keys="$home/keys"
        refused "$what: --bus=sim of a root file" "cannot open the bench file"
        run $kind $p --bogus-option --screen="$root/new"
        refused "$what: a bad option"
        if ((has_trace)); then
            run $kind $p --trace="$root/new" --bus=sim:/nonexistent.toml
            refused "$what: --trace into root's directory with a failed start"
            run $kind $p --trace="$root/secret" --bus=sim --clock=virtual --keys="$home/keys"
            harmless "$kind $p: --trace onto a root file"
        fi
    done
    run $kind XCDB --bus=sim:"$home/root-state.toml" --clock=virtual --keys="$home/keys" --screen="$home/screen"
    harmless "$kind XCDB: a bench whose state is a root file"
    run $kind XCDB --bus=sim:"$home/root-flash.toml" --clock=virtual --keys="$home/keys" --screen="$home/screen"
    harmless "$kind XCDB: a state whose flash is a root file"
    run $kind XCDB --bus=sim:"$home/new-state.toml" --clock=virtual --keys="$home/keys" --screen="$home/screen"
    harmless "$kind XCDB: a state to be made in root's directory"
    run $kind atpZ47 /F:"$root/secret" --bus=sim --clock=virtual --keys="$home/keys" --screen="$home/screen"
    refused "$kind atpZ47: a root setup file" "Can't open file"
    run $kind Z47UPD "$root/secret" 6 --bus=sim --clock=virtual
    refused "$kind Z47UPD: a root firmware file" "Cannot Open Binary File"
done

# What a running program holds: the user's ids and groups, no capability, nothing to pass on, with
# either bus. Read from /proc while it waits for keys.
status_of() {
    local kind=$1 bus=$2 pid line
    (cd "$home" && exec setpriv --reuid=$user --regid=$user --groups=$group "$work/$kind/atpZ47" \
        /F:z47r.set --bus=$bus --keys="$home/long-keys" --screen=/dev/null > /dev/null 2>&1) &
    pid=$!
    status=""
    for _ in $(seq 100); do
        # Dropped: the user's ids all through and nothing permitted.
        line=$(cat /proc/$pid/status 2>/dev/null)
        grep -q "^Uid:.$user.$user.$user.$user" <<< "$line" && grep -q "^CapPrm:.0000000000000000" <<< "$line" &&
            { status=$line; break; }
        sleep 0.02
    done
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
}
field() { grep "^$1:" <<< "$status" | cut -f2- | tr -s '\t ' ' ' | sed 's/ $//'; }
for kind in suid fcap; do
    for bus in sg sim; do
        what="$kind atpZ47 --bus=$bus"
        status_of $kind $bus
        [[ -n $status ]] || { fail "$what: never seen running with its rights given up"; continue; }
        [[ $(field Uid) == "$user $user $user $user" ]] || fail "$what: uids $(field Uid)"
        [[ $(field Gid) == "$user $user $user $user" ]] || fail "$what: gids $(field Gid)"
        [[ $(field Groups) == "$group" ]] || fail "$what: groups $(field Groups)"
        for set in CapPrm CapEff CapInh CapAmb; do
            [[ $(field $set) == 0000000000000000 ]] || fail "$what: $set $(field $set)"
        done
        # Only the reset helper's CAP_SYS_ADMIN and CAP_SYS_RAWIO can be had by a program it starts.
        [[ $kind == fcap || $(field CapBnd) == 0000000000220000 ]] || fail "$what: bounding $(field CapBnd)"
    done
done

if ((failures)); then
    echo "$failures checks failed"
    exit 1
fi
echo "all checks passed"
