#!/usr/bin/env bash
# Builds the Debian package from a copy of the tree as a user would (dpkg-buildpackage -b, its tests
# run), checks it with lintian, unpacks it into a temporary root and runs every program from there;
# then runs the package's maintainer scripts against stand-ins of the system tools they call.
#   package_test.sh SOURCE_DIR VERSION
set -euo pipefail
source=$1 version=$2
package=krz47r-line-tools
for tool in dpkg-buildpackage dpkg-deb dh lintian; do
    command -v "$tool" >/dev/null ||
        { echo "skipped: $tool is not installed (scripts/install-deps.sh installs the packaging tools)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "$*"; status=1; }

changelog_version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
    { echo "debian/changelog is at $changelog_version, the project (CMakeLists.txt) at $version"; exit 1; }

# A copy without build trees, so the package builds from the sources alone.
mkdir "$work/src"
tar -C "$source" --exclude='./build*' --exclude='./obj-*' --exclude=./.git --exclude=./run \
    --exclude=./debian/.debhelper --exclude="./debian/$package" -cf - . | tar -C "$work/src" -xf -
# With its tests, as a user builds it: a test that fails only in the package's tree (its paths are
# longer, its folder another) fails here.
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
    >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    echo "dpkg-buildpackage failed"
    exit 1
fi
if grep -E '(warning|error):' "$work/build.log" | grep -v '^dpkg-\|^dh_' | head -n 20 | grep .; then
    fail "the package build gave compiler warnings"
fi
deb=$(ls "$work"/${package}_"$version"_*.deb)
echo "built $(basename "$deb")"

lintian_status=0
lintian_out=$(lintian --fail-on error "$deb" 2>&1) || lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_out" || true
[ $lintian_status -eq 0 ] || fail "lintian found errors"

root=$work/root
dpkg-deb -x "$deb" "$root"
privileged=$(find "$root" -perm /6000)
[ -z "$privileged" ] || fail "set-user-ID or set-group-ID in the package: $privileged"
for rule in 59-$package.rules 71-$package-seat.rules; do
    [ -f "$root/lib/udev/rules.d/$rule" ] || [ -f "$root/usr/lib/udev/rules.d/$rule" ] ||
        fail "no udev rule $rule in the package"
done
# The station administrator's guide.
[ -f "$root/usr/share/doc/$package/README.Debian.gz" ] || fail "no README.Debian in the package"

# Each program from the unpacked root: its version, and its usage or help text with the status it
# always had. name|arguments|status|text
checks=(
    "atpZ47|--bus=sim /?|1|Usage: atpZ47"
    "Z47UPD|--bus=sim /?|1|Usage :  Z47UPD"
    "ROMWRITE|--bus=sim /?|1|Usage :  ROMWRITE"
    "XCDB|--bus=sim /?|0|usage: XCDB"
    "z47image|--help|0|usage: z47image"
    "z47report|--help|0|Usage: z47report"
    "sbin/z47target|--help|0|Usage: z47target"
)
for check in "${checks[@]}"; do
    IFS='|' read -r name args expected text <<<"$check"
    [[ $name == */* ]] || name=bin/$name
    program=$root/usr/$name
    name=${name#*/}
    [ -x "$program" ] || { fail "$name is not in the package"; continue; }
    first=$("$program" --version </dev/null | head -n1) || true
    [ "$first" = "$name ($package) $version" ] || fail "$name --version says \"$first\""
    set +e
    # shellcheck disable=SC2086
    out=$("$program" $args 2>&1 </dev/null)
    got=$?
    set -e
    [ "$got" = "$expected" ] || fail "$name $args: status $got, not $expected"
    grep -qF -- "$text" <<<"$out" || fail "$name $args does not print \"$text\": $out"
done
for program in "$root"/usr/bin/* "$root"/usr/sbin/*; do
    [ -e "$program" ] || continue
    first=$("$program" --version </dev/null | head -n1) || true
    [ "$first" = "$(basename "$program") ($package) $version" ] || fail "$(basename "$program") --version says \"$first\""
done

# The maintainer scripts against stand-ins that log their calls: a first install creates the group,
# makes the station programs and the reset helper root:krz47r 0750 and gives atpZ47 (the fixture
# card's ports) and the helper (the device reset) their capabilities; an administrator's existing statoverride is kept; purge forgets them.
control=$work/control
dpkg-deb -e "$deb" "$control"
stubs=$work/stubs log=$work/calls
mkdir "$stubs"
for tool in addgroup setcap udevadm; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$log" >"$stubs/$tool"
done
printf '#!/bin/sh\necho "getent $*" >>"%s"\n[ -e "%s/group-exists" ]\n' "$log" "$work" >"$stubs/getent"
printf '#!/bin/sh\necho "dpkg-statoverride $*" >>"%s"\n[ "$1" != --list ] || [ -e "%s/overrides-exist" ]\n' \
    "$log" "$work" >"$stubs/dpkg-statoverride"
chmod +x "$stubs"/*
run_script() { PATH=$stubs:/usr/bin:/bin sh -e "$control/$1" "${@:2}" >/dev/null 2>&1; }
station="atpZ47 Z47UPD ROMWRITE XCDB"

run_script postinst configure || fail "postinst configure failed"
grep -qx "addgroup --quiet --system krz47r" "$log" || fail "postinst does not create the system group krz47r"
for name in $station; do
    grep -qx "dpkg-statoverride --update --add root krz47r 0750 /usr/bin/$name" "$log" ||
        fail "postinst does not make /usr/bin/$name root:krz47r 0750"
done
last_owner=$(grep -n -- "--add" "$log" | tail -n1 | cut -d: -f1)
cap=$(grep -nx "setcap cap_sys_rawio+p /usr/bin/atpZ47" "$log" | cut -d: -f1)
[ -n "$cap" ] || fail "postinst does not give /usr/bin/atpZ47 cap_sys_rawio+p"
[ -z "$cap" ] || [ -z "$last_owner" ] || [ "$cap" -gt "$last_owner" ] ||
    fail "postinst sets the capability before the owners (an owner change drops it)"
helper=/usr/libexec/$package/z47reset
[ -x "$root$helper" ] || fail "the reset helper $helper is not in the package"
grep -qx "dpkg-statoverride --update --add root krz47r 0750 $helper" "$log" ||
    fail "postinst does not make $helper root:krz47r 0750"
helper_cap=$(grep -nx "setcap cap_sys_admin,cap_sys_rawio+p $helper" "$log" | cut -d: -f1)
[ -n "$helper_cap" ] || fail "postinst does not give $helper cap_sys_admin,cap_sys_rawio+p"
[ -z "$helper_cap" ] || [ -z "$last_owner" ] || [ "$helper_cap" -gt "$last_owner" ] ||
    fail "postinst sets the helper's capabilities before the owners"
[ "$(grep -c '^setcap' "$log")" = 2 ] ||
    fail "postinst gives capabilities to more than atpZ47 and the reset helper: $(grep '^setcap' "$log")"

: >"$log"
touch "$work/group-exists" "$work/overrides-exist"
run_script postinst configure 1.0.0 || fail "postinst on an upgrade failed"
! grep -q "^addgroup\|--add" "$log" || fail "postinst on an upgrade adds the group or an override again: $(cat "$log")"
grep -qx "setcap cap_sys_rawio+p /usr/bin/atpZ47" "$log" || fail "postinst on an upgrade does not give the capability again"

: >"$log"
run_script postrm purge || fail "postrm purge failed"
for name in $station; do
    grep -qx "dpkg-statoverride --remove /usr/bin/$name" "$log" || fail "postrm purge keeps the override of $name"
done
grep -qx "dpkg-statoverride --remove $helper" "$log" || fail "postrm purge keeps the override of the reset helper"

[ $status -eq 0 ] && echo "package $(basename "$deb"): lintian clean, programs run, maintainer scripts right"
exit $status
