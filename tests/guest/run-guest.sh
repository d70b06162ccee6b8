#!/usr/bin/env bash
# run-guest.sh - run a command in a throwaway QEMU guest with the real Linux SCSI stack.
#
# Boots the installed distribution kernel with an initramfs of busybox, sg3_utils and the
# kernel's SCSI and target modules, attaches emulated SCSI targets, copies files in, runs
# COMMAND (or --script FILE) under /bin/sh in /job as root, prints what it wrote and exits
# with its status.
#
# Usage: run-guest.sh [options] -- COMMAND...
#        run-guest.sh [options] --script FILE
#   --hba lsi|virtio|megasas|pvscsi|lsi810|am53c974
#                             add a host adapter (repeatable; adapters are numbered 0, 1, ..
#                             in the order given; default one lsi). megasas puts its
#                             devices on channel 2; lsi810 and am53c974 are narrow (IDs 0-7).
#   --cd [BUS:]ID[=ISO]       emulated CD-ROM at target ID on adapter BUS (default 0);
#                             without ISO the drive has no disc.
#   --hd [BUS:]ID=IMG         emulated disk backed by the raw image IMG (written in place).
#   --sata IMG                a SATA disk (raw image IMG) on an AHCI controller whose PCI address
#                             and hosts come before the SCSI adapters', as a station's boot disk
#                             (repeatable: the next port). Device ids sata0, sata1, ..
#   --usb IMG                 a USB stick (usb-storage, raw image IMG) on an xHCI controller; its
#                             host comes after AHCI's and before the SCSI adapters' (repeatable).
#                             Device ids usb0, usb1, ..
#   --prog PATH               a built program and the shared libraries it needs, put in
#                             /usr/local/bin (on PATH).
#   --file SRC[:DEST]         copy a file or directory in (DEST default /job/NAME; relative
#                             DEST is under /job).
#   --modules "M ..."         more kernel modules to load, e.g. "target_core_user tcm_loop"
#                             (configfs is then mounted on /sys/kernel/config).
#   --timeout S               bound for the whole run (default 120 s).
#   --accel auto|kvm|tcg      default auto: KVM when it works here, else TCG.
#   --mem MB, --smp N         guest memory (default 512) and CPUs (default 1).
#   --console FILE            keep the guest's kernel console log in FILE.
#   --icount                  the guest's clock counts instructions (1 ns each, no waiting while
#                             it idles): rates measured in the guest no longer depend on the host's
#                             load (benchmarks; TCG only, one thread).
#   --udev                    a real udevd: the host's Debian udev daemon, its rules and helpers
#                             (/usr/lib/udev) run in the guest from before the adapters' drivers
#                             load; a rule file given with --file to /usr/lib/udev/rules.d/ or
#                             /etc/udev/rules.d/ is read with them (udevadm control --reload after
#                             adding one later).
#   -q, --quiet               no timing line on stderr.
#
# The guest: users root, op (uid 1000, group krz47r gid 990) and other (uid 1001); su from
# root; /job and /tmp writable by all; /dev/sg* as the kernel made them (root only).
# `host-hmp "CMD"` runs a QEMU monitor command, e.g. "device_del hd2" (unplug a target),
# "eject -f d-cd6", "change d-cd6 /abs/path.iso". Device ids: cd<ID> / hd<ID>, with a b<BUS>
# prefix on adapters other than 0; their drives are d-<device id>.
# Exit status: the command's own; 77 with one line "skipped: ..." when the kernel image
# cannot be read; 124 on time-out; 125 when the harness or the guest failed. When the command
# fails, the last lines of the guest's kernel console come first on stderr.
# Cache (extracted kernel, base initramfs): $KRZ_GUEST_CACHE, else $XDG_CACHE_HOME/krz-guest,
# else ${TMPDIR:-/tmp}/krz-guest-$UID.

set -uo pipefail
ME=run-guest
die() { echo "$ME: $*" >&2; exit 125; }
note() { echo "$ME: $*" >&2; }

HBAS=() DEVS=() FILES=() PROGS=() SATAS=() USBS=()
SCRIPT="" TIMEOUT=120 ACCEL=auto MEM=512 SMP=1 EXTRA_MODS="" CONSOLE_OUT="" QUIET=0 ICOUNT=0 UDEV=0
need() { (($# >= 2)) || die "$1 needs a value (see --help)"; }
while (($#)); do
    case $1 in
        --hba) need "$@"; HBAS+=("$2"); shift 2 ;;
        --cd) need "$@"; DEVS+=("cd $2"); shift 2 ;;
        --hd) need "$@"; DEVS+=("hd $2"); shift 2 ;;
        --sata) need "$@"; SATAS+=("$2"); shift 2 ;;
        --usb) need "$@"; USBS+=("$2"); shift 2 ;;
        --prog) need "$@"; PROGS+=("$2"); shift 2 ;;
        --file) need "$@"; FILES+=("$2"); shift 2 ;;
        --script) need "$@"; SCRIPT=$2; shift 2 ;;
        --modules) need "$@"; EXTRA_MODS+=" $2"; shift 2 ;;
        --timeout) need "$@"; TIMEOUT=$2; shift 2 ;;
        --accel) need "$@"; ACCEL=$2; shift 2 ;;
        --mem) need "$@"; MEM=$2; shift 2 ;;
        --smp) need "$@"; SMP=$2; shift 2 ;;
        --console) need "$@"; CONSOLE_OUT=$2; shift 2 ;;
        --udev) UDEV=1; shift ;;
        -q|--quiet) QUIET=1; shift ;;
        --icount) ICOUNT=1; ACCEL=tcg; shift ;;
        -h|--help) sed -n '2,/^$/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
        --) shift; break ;;
        -*) die "unknown option $1 (see --help)" ;;
        *) break ;;
    esac
done
CMDLINE="$*"
[[ -n $SCRIPT || -n $CMDLINE ]] || die "no command given (see --help)"
[[ -z $SCRIPT || -z $CMDLINE ]] || die "give either --script or a command, not both"
[[ -z $SCRIPT || -r $SCRIPT ]] || die "cannot read script $SCRIPT"
for n in "$TIMEOUT" "$MEM" "$SMP"; do [[ $n =~ ^[1-9][0-9]*$ ]] || die "bad number $n"; done
case $ACCEL in auto|kvm|tcg) ;; *) die "bad --accel $ACCEL (auto, kvm or tcg)" ;; esac
((${#HBAS[@]})) || HBAS=(lsi)

# ---------------------------------------------------------------- host tools and kernel
# The running kernel's version when its image is installed, else the newest installed one;
# KRZ_GUEST_KERNEL names one.
KVER=${KRZ_GUEST_KERNEL:-$(uname -r)}
[[ -n ${KRZ_GUEST_KERNEL:-} || -e /boot/vmlinuz-$KVER ]] ||
    KVER=$(ls /boot/vmlinuz-* 2>/dev/null | sed 's|^/boot/vmlinuz-||' | sort -V | tail -1)
IMG=/boot/vmlinuz-$KVER
MODDIR=/lib/modules/$KVER
if [[ -z $KVER || ! -r $IMG ]]; then
    echo "skipped: cannot read the kernel image ${KVER:+$IMG}${KVER:-/boot/vmlinuz-*} (linux-image-amd64; root can read it)"
    exit 77
fi
[[ -r $MODDIR/modules.dep ]] || die "no $MODDIR/modules.dep for kernel $KVER"
for tool in qemu-system-x86_64 busybox cpio gzip timeout flock readelf ldd; do
    command -v "$tool" >/dev/null || die "missing $tool (run scripts/install-deps.sh)"
done
BUSYBOX=$(command -v busybox)
{ ldd "$BUSYBOX" 2>&1 || true; } | grep -q 'not a dynamic' || die "$BUSYBOX is not static (busybox-static)"

if [[ -n ${KRZ_GUEST_CACHE:-} ]]; then CACHE=$KRZ_GUEST_CACHE
elif [[ -n ${XDG_CACHE_HOME:-} ]]; then CACHE=$XDG_CACHE_HOME/krz-guest
else CACHE=${TMPDIR:-/tmp}/krz-guest-$(id -u); fi
mkdir -p "$CACHE" || die "cannot create the cache $CACHE"

# ---------------------------------------------------------------- modules
# Loaded in this order (dependencies come along through modprobe); the HBA drivers after the
# upper-level ones so these attach during the scan.
BASE_MODS="scsi_mod sg cdrom sr_mod sd_mod sym53c8xx virtio_pci virtio_scsi megaraid_sas
           vmw_pvscsi am53c974 esp_scsi configfs uio target_core_mod target_core_user tcm_loop"
declare -A HBA_QEMU=([lsi]=lsi53c895a [virtio]=virtio-scsi-pci [megasas]=megasas [pvscsi]=pvscsi
                    [lsi810]=lsi53c810 [am53c974]=am53c974)
declare -A HBA_DRV=([lsi]=sym53c8xx [virtio]="virtio_pci virtio_scsi" [megasas]=megaraid_sas
                   [pvscsi]=vmw_pvscsi [lsi810]=sym53c8xx [am53c974]=am53c974)
dep_line() { grep -m1 -E "(^|/)$1\.ko(\.[a-z]+)?:" "$MODDIR/modules.dep"; }
closure() {   # relative paths of the named modules and everything they need
    local m line
    for m in "$@"; do
        m=${m//-/_}
        line=$(dep_line "$m") || line=$(dep_line "${m//_/-}") || {
            grep -qE "(^|/)(${m}|${m//_/-})\.ko" "$MODDIR/modules.builtin" 2>/dev/null ||
                note "module $m not found for kernel $KVER"
            continue; }
        echo "${line%%:*}"; tr ' ' '\n' <<<"${line#*:}" | sed '/^$/d'
    done | sort -u
}
copy_modules() {   # DEST-ROOT PATH...
    local root=$1 p; shift
    for p in "$@"; do
        mkdir -p "$root/lib/modules/$KVER/$(dirname "$p")"
        case $p in
            *.xz) xz -dc "$MODDIR/$p" > "$root/lib/modules/$KVER/${p%.xz}" ;;
            *.zst) zstd -dcq "$MODDIR/$p" > "$root/lib/modules/$KVER/${p%.zst}" ;;
            *) cp "$MODDIR/$p" "$root/lib/modules/$KVER/$p" ;;
        esac || return 1
    done
}
dep_lines() {   # modules.dep lines for PATH..., with compressed names made plain
    local p
    for p in "$@"; do grep -m1 -F "$p:" "$MODDIR/modules.dep"; done | sed -E 's/\.ko\.(xz|zst)/.ko/g'
}

# ---------------------------------------------------------------- what runs in the guest
guest_init() {
cat <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s
export PATH=/job:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
chmod 1777 /tmp /job
chown 1000:1000 /home/op; chown 1001:1001 /home/other
exec 3>/dev/ttyS1 4<>/dev/ttyS2
stty -F /dev/ttyS1 raw -echo
stty -F /dev/ttyS2 raw -echo
mkdir -p /run
. /etc/krz-guest.conf
if [ "${KG_UDEV:-0}" = 1 ]; then
    # As on a station: udevd runs before the adapters' drivers load and sees their devices come.
    /lib/systemd/systemd-udevd --daemon 2>/dev/console || echo "@@KG-WARN udevd did not start@@" >&3
    udevadm trigger --type=subsystems --action=add; udevadm trigger --type=devices --action=add
    udevadm settle --timeout=120
fi
failed=""
load() { modprobe "$@" 2>/dev/console || failed="$failed $1"; }
load scsi_mod scan=manual
for m in sg sr_mod sd_mod; do load $m; done
# What comes before the SCSI adapters on a station: the SATA controller, then USB sticks, whose
# hosts appear asynchronously as the hub finds them: wait for them (bounded) before the adapters.
for m in $KG_EARLY_DRIVERS; do
    case $m in usb_storage) load $m delay_use=0 ;; *) load $m ;; esac
done
i=0
while [ $i -lt 100 ] && [ "$(cat /sys/class/scsi_host/host*/proc_name 2>/dev/null | grep -c '^usb-storage$')" -lt "$KG_USB_STICKS" ]; do
    sleep 0.1; i=$((i + 1))
done
for m in $KG_HBA_DRIVERS; do
    case $m in sym53c8xx) load $m settle=0 ;; *) load $m ;; esac
done
for m in $KG_EXTRA_MODS; do load $m; done
if grep -q configfs /proc/filesystems; then mount -t configfs configfs /sys/kernel/config; fi
# scan=manual: scan each host here, synchronously; virtio has 256 target IDs, so only the
# IDs asked for (and 0-15) there.
for h in /sys/class/scsi_host/host*; do
    [ -e $h/scan ] || continue
    case $(readlink -f $h) in */ata[0-9]*) continue ;; esac   # libata scans its ports itself
    if [ "$(cat $h/proc_name)" = virtio_scsi ]; then
        for t in $KG_VIRTIO_TARGETS; do echo "0 $t -" > $h/scan; done
    else
        echo "- - -" > $h/scan
    fi
done
# sd and sr bind asynchronously: wait (bounded) until every disk and CD-ROM has its driver.
i=0
while [ $i -lt 100 ] && [ "$(readlink -f /sys/bus/scsi/devices/*:*:*:* 2>/dev/null | grep -c '/ata[0-9]*/')" -lt "$KG_SATA_DISKS" ]; do
    sleep 0.1; i=$((i + 1))
done
i=0
while [ $i -lt 50 ]; do
    pending=0
    for d in /sys/bus/scsi/devices/*:*:*:*; do
        [ -e $d/type ] || continue
        case $(cat $d/type) in 0|5) [ -e $d/driver ] || pending=1 ;; esac
    done
    [ $pending = 0 ] && break
    sleep 0.1; i=$((i + 1))
done
[ "${KG_UDEV:-0}" = 1 ] && udevadm settle --timeout=120
[ -n "$failed" ] && echo "@@KG-WARN modprobe failed:$failed@@" >&3
echo "@@KG-BEGIN@@" >&3
cd /job
/bin/sh /etc/krz-guest.cmd </dev/null >&3 2>&3
printf '\n@@KG-END rc=%d@@\n' $? >&3
sync
poweroff -f
INIT
}
# host-hmp: ttyS2 is wired to QEMU's own QMP monitor (a socket chardev connected to the
# monitor's listening socket in the same QEMU), so the guest asks for monitor commands itself.
guest_hmp() {
cat <<'HMP'
#!/bin/sh
# host-hmp "MONITOR COMMAND": runs a QEMU monitor command (e.g. "device_del hd2"), prints its
# answer; exit 0 when the monitor took it, 1 when it reported an error or did not answer.
[ $# -gt 0 ] || { echo "usage: host-hmp 'device_del cd6'" >&2; exit 2; }
exec 5<>/dev/ttyS2
if [ ! -e /run/qmp-ready ]; then
    # The monitor's greeting reached the port before it was set to raw and the line
    # discipline echoed it back: a 0xFF byte makes the monitor drop what it parsed so far.
    printf '\377{"execute":"qmp_capabilities","id":0}\n' >&5
    while IFS= read -r -t 10 line <&5; do case $line in *'"id": 0'*) break ;; esac; done
    : > /run/qmp-ready
fi
n=$(( $(cat /run/qmp-seq 2>/dev/null || echo 0) + 1 )); echo $n > /run/qmp-seq
cmd=$(printf '%s' "$*" | sed 's/\\/\\\\/g; s/"/\\"/g')
printf '{"execute":"human-monitor-command","arguments":{"command-line":"%s"},"id":%d}\n' "$cmd" $n >&5
while IFS= read -r -t 30 line <&5; do
    case $line in *'"id": '$n'}'*|*'"id": '$n,*) ;; *) continue ;; esac
    case $line in
        *'"return"'*)
            text=$(printf '%s' "$line" | sed -n 's/.*"return": "\(.*\)", "id".*/\1/p')
            text=${text%'\r\n'}
            [ -n "$text" ] && printf '%b\n' "$text" | tr -d '\r'
            case $text in Error*|error*|*"not found"*|"unknown command"*|"Could not"*) exit 1 ;; esac
            exit 0 ;;
        *) printf '%s\n' "$line" | sed -n 's/.*"desc": "\([^"]*\)".*/\1/p' >&2; exit 1 ;;
    esac
done
echo "host-hmp: no answer from the monitor" >&2
exit 1
HMP
}
guest_etc() {   # ROOT
    printf '%s\n' 'root:x:0:0:root:/root:/bin/sh' 'op:x:1000:1000:op:/home/op:/bin/sh' \
        'other:x:1001:1001:other:/home/other:/bin/sh' > "$1/etc/passwd"
    printf '%s\n' 'root:x:0:' 'op:x:1000:' 'other:x:1001:' 'krz47r:x:990:op' > "$1/etc/group"
    printf '%s\n' 'root:*:1::::::' 'op:*:1::::::' 'other:*:1::::::' > "$1/etc/shadow"
    chmod 600 "$1/etc/shadow"
    echo /bin/sh > "$1/etc/shells"
}
copy_with_libs() {   # ROOT FILE DEST: FILE at DEST plus the shared libraries ldd names
    local root=$1 f=$2 dest=$3 lib
    mkdir -p "$root$(dirname "$dest")"
    cp -L "$f" "$root$dest" || return 1
    for lib in $(ldd "$f" 2>/dev/null | grep -oE '/[^ ]+' | sort -u); do
        [[ -e $root$lib ]] && continue
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib" || return 1
    done
}
pack() { (cd "$1" && find . | cpio -o -H newc --quiet -R 0:0 | gzip -1); }

# ---------------------------------------------------------------- cached kernel and base
exec 9>"$CACHE/.lock"
flock 9 || die "cannot lock $CACHE"
# Booting the uncompressed kernel through its PVH entry skips the bzImage's own
# decompression (seconds under TCG). Fall back to the bzImage when it cannot be had.
kernel_image() {
    local out=$CACHE/vmlinux-$KVER t off magic
    [[ -s $out && $out -nt $IMG ]] && { echo "$out"; return; }
    [[ -e $out.none && $out.none -nt $IMG ]] && { echo "$IMG"; return; }
    rm -f "$out" "$out.none"
    for t in xz zstd gzip; do
        command -v $t >/dev/null || continue
        case $t in xz) magic='\xfd7zXZ\x00' ;; zstd) magic='\x28\xb5\x2f\xfd' ;; gzip) magic='\x1f\x8b\x08' ;; esac
        for off in $(LC_ALL=C grep -obUaP "$magic" "$IMG" 2>/dev/null | cut -d: -f1 | head -5); do
            tail -c +$((off + 1)) "$IMG" | $t -dcq > "$out.tmp" 2>/dev/null
            if readelf -n "$out.tmp" 2>/dev/null | grep -qE 'PHYS32_ENTRY|\(0x00000012\)'; then
                mv "$out.tmp" "$out"; echo "$out"; return
            fi
        done
    done
    rm -f "$out.tmp"; : > "$out.none"
    echo "$IMG"
}
KERNEL=$(kernel_image)

mapfile -t BASE_PATHS < <(closure $BASE_MODS)
SG3="$(ls /usr/bin/sg_* 2>/dev/null) $(command -v lsscsi)"
command -v sg_raw >/dev/null || die "missing the sg3_utils tools (run scripts/install-deps.sh)"
BASE_KEY=$( { echo "$KVER"; cat "${BASH_SOURCE[0]}"; ls -l --time-style=+%s $BUSYBOX $SG3 "$IMG"; } |
    md5sum | cut -c1-12)
BASE=$CACHE/base-$KVER-$BASE_KEY.cpio.gz
if [[ ! -s $BASE ]]; then
    root=$(mktemp -d "$CACHE/base.XXXXXX") || die "mktemp failed"
    mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,usr/local/bin,etc,proc,sys,dev,tmp,job,root,home/op,home/other}
    cp "$BUSYBOX" "$root/bin/busybox"
    guest_init > "$root/init"; chmod 755 "$root/init"
    guest_hmp > "$root/usr/local/bin/host-hmp"; chmod 755 "$root/usr/local/bin/host-hmp"
    guest_etc "$root"
    for b in $SG3; do copy_with_libs "$root" "$b" "/usr/bin/$(basename "$b")" || die "copying $b failed"; done
    copy_modules "$root" "${BASE_PATHS[@]}" || die "copying the kernel modules failed"
    dep_lines "${BASE_PATHS[@]}" > "$root/lib/modules/$KVER/modules.dep"
    pack "$root" > "$BASE.tmp" && mv "$BASE.tmp" "$BASE" ||
        die "packing the base initramfs failed"
    rm -rf "$root"
    find "$CACHE" -maxdepth 1 -name "base-*.cpio.gz" ! -name "$(basename "$BASE")" -delete
fi
flock -u 9

# ---------------------------------------------------------------- this run's overlay
W=$(mktemp -d "${TMPDIR:-/tmp}/krz-guest-run.XXXXXX") || die "mktemp failed"
QPID=""
cleanup() { [[ -n $QPID ]] && kill "$QPID" 2>/dev/null; rm -rf "$W"; }
trap cleanup EXIT
trap 'exit 125' INT TERM HUP
OV=$W/overlay
mkdir -p "$OV/etc" "$OV/job" "$OV/usr/local/bin"

drivers="" hba_args=()
for i in "${!HBAS[@]}"; do
    h=${HBAS[$i]}
    [[ -n ${HBA_QEMU[$h]:-} ]] || die "unknown adapter $h (lsi, virtio, megasas, pvscsi, lsi810 or am53c974)"
    drivers+=" ${HBA_DRV[$h]}"
    hba_args+=(-device "${HBA_QEMU[$h]},id=scsi$i,addr=$(printf '0x%x' $((0x10 + i)))")
done
dev_args=() virtio_ids=$(seq 0 15) early_mods=""
if ((${#SATAS[@]})); then
    early_mods+=" ahci"
    dev_args+=(-device "ich9-ahci,id=ahci,addr=0x8")
    for i in "${!SATAS[@]}"; do
        f=${SATAS[$i]}
        [[ -r $f && -w $f ]] || die "--sata $f: need a readable, writable image"
        f=$(realpath "$f")
        dev_args+=(-drive "if=none,id=d-sata$i,format=raw,file=${f//,/,,}"
                   -device "ide-hd,bus=ahci.$i,drive=d-sata$i,id=sata$i")
    done
fi
if ((${#USBS[@]})); then
    early_mods+=" usb_storage xhci_pci"
    dev_args+=(-device "qemu-xhci,id=xhci,addr=0x9")
    for i in "${!USBS[@]}"; do
        f=${USBS[$i]}
        [[ -r $f && -w $f ]] || die "--usb $f: need a readable, writable image"
        f=$(realpath "$f")
        dev_args+=(-drive "if=none,id=d-usb$i,format=raw,file=${f//,/,,}"
                   -device "usb-storage,bus=xhci.0,drive=d-usb$i,id=usb$i")
    done
fi
for d in "${DEVS[@]}"; do
    kind=${d%% *} desc=${d#* } file="" bus=0
    [[ $desc == *=* ]] && { file=${desc#*=}; desc=${desc%%=*}; }
    [[ $desc == *:* ]] && { bus=${desc%%:*}; desc=${desc#*:}; }
    id=$desc
    [[ $bus =~ ^[0-9]+$ && $id =~ ^[0-9]+$ ]] || die "bad device --$kind ${d#* }"
    ((bus < ${#HBAS[@]})) || die "--$kind ${d#* }: there is no adapter $bus"
    qid=$kind$id; ((bus)) && qid=b$bus$qid
    virtio_ids+=$'\n'$id
    file=${file:+$(realpath "$file")}
    if [[ $kind == cd ]]; then
        drv="if=none,id=d-$qid,media=cdrom,readonly=on"
        if [[ -n $file ]]; then
            [[ -r $file ]] || die "cannot read ISO $file"
            drv+=",format=raw,file=${file//,/,,}"
        fi
        dev_args+=(-drive "$drv" -device "scsi-cd,bus=scsi$bus.0,scsi-id=$id,lun=0,drive=d-$qid,id=$qid")
    else
        [[ -n $file && -r $file && -w $file ]] || die "--hd ${d#* }: need a readable, writable image"
        dev_args+=(-drive "if=none,id=d-$qid,format=raw,file=${file//,/,,}"
                   -device "scsi-hd,bus=scsi$bus.0,scsi-id=$id,lun=0,drive=d-$qid,id=$qid")
    fi
done

# Modules beyond the base set go into the overlay, with a modules.dep covering both.
mapfile -t extra_paths < <(closure $EXTRA_MODS $early_mods | grep -vxF -f <(printf '%s\n' "${BASE_PATHS[@]}"))
if ((${#extra_paths[@]})); then
    copy_modules "$OV" "${extra_paths[@]}" || die "copying the extra modules failed"
    dep_lines "${BASE_PATHS[@]}" "${extra_paths[@]}" > "$OV/lib/modules/$KVER/modules.dep"
fi
{
    echo "KG_HBA_DRIVERS=\"$(tr ' ' '\n' <<<"$drivers" | awk 'NF && !seen[$0]++' | tr '\n' ' ')\""
    echo "KG_EXTRA_MODS=\"$EXTRA_MODS\""
    echo "KG_EARLY_DRIVERS=\"$early_mods\" KG_SATA_DISKS=${#SATAS[@]} KG_USB_STICKS=${#USBS[@]}"
    echo "KG_VIRTIO_TARGETS=\"$(sort -nu <<<"$virtio_ids" | tr '\n' ' ')\""
    echo "KG_UDEV=$UDEV"
} > "$OV/etc/krz-guest.conf"
# The Debian udev package's daemon (udevadm under the daemon's name), rules and helpers.
if ((UDEV)); then
    udevadm=$(command -v udevadm || echo /usr/bin/udevadm)
    [[ -x $udevadm && -d /usr/lib/udev/rules.d ]] || die "--udev needs the udev package (run scripts/install-deps.sh)"
    copy_with_libs "$OV" "$udevadm" /usr/bin/udevadm || die "copying udevadm failed"
    mkdir -p "$OV/lib/systemd" "$OV/usr/lib/udev" "$OV/etc/udev/rules.d"
    ln -s /usr/bin/udevadm "$OV/lib/systemd/systemd-udevd"
    ln -s /usr/lib/udev "$OV/lib/udev"
    cp -a /usr/lib/udev/rules.d "$OV/usr/lib/udev/" || die "copying the udev rules failed"
    for helper in /usr/lib/udev/*; do
        [[ -f $helper && -x $helper ]] || continue
        copy_with_libs "$OV" "$helper" "$helper" || die "copying $helper failed"
    done
    [[ -e /usr/lib/udev/hwdb.bin ]] && cp /usr/lib/udev/hwdb.bin "$OV/usr/lib/udev/"
fi
if [[ -n $SCRIPT ]]; then cp "$SCRIPT" "$OV/etc/krz-guest.cmd"; else printf '%s\n' "$CMDLINE" > "$OV/etc/krz-guest.cmd"; fi
for p in "${PROGS[@]}"; do
    [[ -f $p && -x $p ]] || die "--prog $p: not an executable file"
    copy_with_libs "$OV" "$p" "/usr/local/bin/$(basename "$p")" || die "copying $p failed"
done
for item in "${FILES[@]}"; do
    src=${item%%:*} dst=""
    [[ $item == *:* ]] && dst=${item#*:}
    [[ -e $src ]] || die "--file: no such file $src"
    [[ -z $dst ]] && dst=$(basename "$src")
    [[ $dst == /* ]] || dst=/job/$dst
    mkdir -p "$OV$(dirname "$dst")"
    cp -a "$src" "$OV$dst" || die "copying $src failed"
done
pack "$OV" > "$W/overlay.cpio.gz" || die "packing the overlay failed"
cat "$BASE" "$W/overlay.cpio.gz" > "$W/initrd"   # the kernel unpacks the archives in turn

# ---------------------------------------------------------------- run
# auto: KVM when /dev/kvm opens and a first boot under it finishes (remembered per host
# kernel and QEMU: nested KVM can open fine and then hang the guest), else TCG.
kvm_works() {
    (: <> /dev/kvm) 2>/dev/null || return 1
    local f
    f=$CACHE/kvm-$(uname -r)-qemu-$(qemu-system-x86_64 --version | awk 'NR == 1 { print $4 }')
    [[ -e $f.ok ]] && return 0
    [[ -e $f.broken ]] && return 1
    exec 7>"$CACHE/.kvm-lock"; flock 7
    if [[ ! -e $f.ok && ! -e $f.broken ]]; then
        # Under KVM this boot takes a few seconds at most; where KVM cannot run the kernel the
        # guest hangs in its firmware until the time-out, and every guest test of a fresh cache
        # waits for that (a wrong "broken" costs only speed).
        if "${BASH_SOURCE[0]}" --accel kvm --timeout 10 -q -- true >/dev/null 2>&1; then : > "$f.ok"
        else : > "$f.broken"; note "KVM does not boot the guest here: using TCG"; fi
    fi
    flock -u 7
    [[ -e $f.ok ]]
}
if [[ $ACCEL == auto ]]; then
    ACCEL=tcg
    kvm_works && ACCEL=kvm
fi
: > "$W/out"
cpu=max; [[ $ACCEL == kvm ]] && cpu=host
icount=(); ((ICOUNT)) && icount=(-icount shift=0,sleep=off)
# No self-tests of the crypto algorithms at boot: nothing here uses them, and under emulation on a
# loaded host one of them can hold the only CPU for minutes (a soft lock-up before /init runs).
# No check of the timer interrupt either: under emulation on a loaded host its ticks can come later
# than the check waits, and the kernel panics ("IO-APIC + timer doesn't work!"); KVM guests skip it.
Q=(qemu-system-x86_64 -accel "$ACCEL" "${icount[@]}" -cpu "$cpu" -M pc -m "$MEM" -smp "$SMP"
   -nodefaults -no-user-config -display none -no-reboot
   -kernel "$KERNEL" -initrd "$W/initrd"
   -append "console=ttyS0 loglevel=4 panic=-1 rdinit=/init quiet cryptomgr.notests no_timer_check"
   -chardev "file,id=con,path=$W/console.log" -serial chardev:con
   -chardev "file,id=out,path=$W/out" -serial chardev:out
   -chardev "socket,id=qmp,path=$W/qmp,server=on,wait=off" -mon chardev=qmp,mode=control
   -chardev "socket,id=hmp,path=$W/qmp" -serial chardev:hmp
   "${hba_args[@]}" "${dev_args[@]}")
T0=$(date +%s%N)
timeout -k 5 "$TIMEOUT" "${Q[@]}" > "$W/qemu.stderr" 2>&1 &
QPID=$!
wait $QPID; QRC=$?; QPID=""
T1=$(date +%s%N)
[[ -n $CONSOLE_OUT ]] && cp "$W/console.log" "$CONSOLE_OUT"

GRC=$(grep -ao '^@@KG-END rc=[0-9]*@@' "$W/out" | tail -1 | tr -dc '0-9')
grep -ao '^@@KG-WARN [^@]*@@' "$W/out" | sed 's/^@@KG-WARN /guest: /; s/@@$//' >&2
# A failed command: what the kernel said (warnings and worse: SCSI errors, aborts, hung tasks) goes
# first, so that the command's own output still ends the run.
if [[ -n $GRC && $GRC != 0 && -s $W/console.log ]]; then
    note "the command ended with status $GRC; last lines of the guest console:"
    tail -n 20 "$W/console.log" | sed 's/^/  /' >&2
fi
awk '/^@@KG-BEGIN@@/ { on = 1; next }
     /^@@KG-END rc=[0-9]+@@/ { exit }
     on { if (held) print prev; prev = $0; held = 1 }
     END { if (held && prev != "") print prev }' "$W/out"
((QUIET)) || note "accel=$ACCEL kernel=$(basename "$KERNEL") total=$(( (T1 - T0) / 1000000 ))ms"
# The files are unpacked into the guest's memory; when that runs out, programs go missing.
if grep -aq "Initramfs unpacking failed" "$W/console.log"; then
    note "the guest could not unpack its files into ${MEM} MB (Initramfs unpacking failed): give it --mem"
    exit 125
fi
[[ -n $GRC ]] && exit "$GRC"
if ((QRC == 124 || QRC == 137)); then note "timed out after ${TIMEOUT}s"; RC=124
else note "the guest did not finish the command (qemu exit status $QRC)"; RC=125; fi
[[ -s $W/qemu.stderr ]] && sed 's/^/qemu: /' "$W/qemu.stderr" >&2
note "last lines of the guest console:"; tail -n 20 "$W/console.log" | sed 's/^/  /' >&2
exit $RC
