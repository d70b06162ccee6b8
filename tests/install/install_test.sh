#!/usr/bin/env bash
# `cmake --install` into a temporary root: programs and their manual pages match one to one, every
# program tells its version, nothing is set-user-ID, the pages' example paths exist, the example
# benches load and the firmware and sample-log scripts work from the installed examples.
#   install_test.sh BUILD_DIR SOURCE_DIR PREFIX PACKAGE VERSION
set -euo pipefail
build=$1 source=$2 prefix=$3 package=$4 version=$5
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" >/dev/null
r=$root$prefix
status=0
fail() { echo "$*"; status=1; }

privileged=$(find "$root" -perm /6000)
[ -z "$privileged" ] || fail "set-user-ID or set-group-ID: $privileged"

programs=()
for dir in bin:1 sbin:8; do
    folder=${dir%:*} section=${dir#*:}
    [ -d "$r/$folder" ] || continue
    for program in "$r/$folder"/*; do
        name=$(basename "$program")
        programs+=("$program")
        [ -f "$r/share/man/man$section/$name.$section" ] || fail "$folder/$name has no manual page in man$section"
    done
    for page in "$r/share/man/man$section"/*; do
        [ -e "$page" ] || continue
        name=$(basename "$page" ".$section")
        [ -x "$r/$folder/$name" ] || fail "man$section/$name.$section has no program $folder/$name"
    done
done
[ ${#programs[@]} -gt 0 ] || fail "no program installed"
for source_page in "$source"/man/*.[0-9].scd; do
    page=$(basename "$source_page" .scd)
    [ -f "$r/share/man/man${page##*.}/$page" ] || fail "manual page $page not installed"
done

for program in "${programs[@]}"; do
    name=$(basename "$program")
    first=$("$program" --version </dev/null | head -n1) || fail "$name --version failed"
    [ "$first" = "$name ($package) $version" ] || fail "$name --version says \"$first\""
done

examples=$r/share/$package/examples
while read -r path; do
    [ -e "$root$path" ] || fail "a page names $path, which is not installed"
done < <(for page in "$r"/share/man/man*/*; do groff -Tutf8 -P-cbou -rLL=2000n -man "$page"; done |
         grep -oE "$prefix/share/$package/examples[^ ,;)]*" | sed 's/[.]$//' | sort -u)

# Run where a bench may leave its files (a lot's truth file goes into the working folder).
mkdir "$root/work"
for bench in "$examples"/bench/*.toml; do
    out=$(cd "$root/work" && "$r/bin/Z47UPD" --bus=sim:"$bench" 2>&1 </dev/null) || true
    grep -q "Usage :" <<<"$out" || fail "the example bench $(basename "$bench") does not load: $out"
done

images=$root/images
PATH=$r/bin:$PATH "$examples/firmware/make-images.sh" "$images" >/dev/null || fail "make-images.sh failed"
for image in krz47r-201.bin:262174 krz47r-300.bin:524318; do
    file=$images/${image%:*}
    [ "$(stat -c %s "$file" 2>/dev/null)" = "${image#*:}" ] || fail "make-images.sh: ${image%:*} is not ${image#*:} bytes"
done

# Sample logs for z47report from the installed examples and the installed atpZ47.
logs=$(PATH=$r/bin:$PATH "$examples/report/make-shift-logs.sh" "$root/logs" 3 1 2>&1) ||
    fail "make-shift-logs.sh failed: $logs"
[ "$(grep -c '^ ' "$root/logs/ST1/Z47R.csv" 2>/dev/null)" = 3 ] || fail "make-shift-logs.sh: no log of 3 drives"

[ $status -eq 0 ] && echo "installed: ${#programs[@]} programs with their pages and versions, examples usable"
exit $status
