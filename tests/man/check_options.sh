#!/usr/bin/env bash
# The options a program's manual page lists are the options the program says it takes.
#   check_options.sh PAGE PROGRAM KIND [HIDDEN...]
# KIND: dos       slash options from "/?" (run on the simulated bench) and platform options from --help
#       platform  only the platform options of --help (the rest are arguments)
#       gnu       the options of --help
# HIDDEN: options the program takes but its usage text does not name; the page must list them.
# The page's options are the terms of its sections whose names end in OPTIONS; slash options are
# compared by their letter (/F:file is /F, in either case), dash options as written (--bus=sim:FILE).
set -euo pipefail
page=$1 program=$2 kind=$3
shift 3
hidden=("$@")
command -v groff >/dev/null || { echo "skipped: groff is not installed"; exit 77; }

normalise() { # one option per line in, its comparable form out
    while read -r o; do
        o=${o%,}
        case $o in
        /?*) printf '/%s\n' "$(tr '[:lower:]' '[:upper:]' <<<"${o:1:1}")" ;;
        -*) printf '%s\n' "$o" ;;
        esac
    done | sort -u
}

page_options=$(groff -Tutf8 -P-cbou -rLL=2000n -man "$page" | awk '
    /^[A-Z][A-Z ]*$/ { in_options = ($0 ~ /OPTIONS$/); next }
    in_options && /^       [-\/]/ { print $1 }' | normalise)

help_text=$("$program" --help 2>&1) || true
program_options=$(grep -E '^[[:space:]]+-' <<<"$help_text" | awk '{ print $1 }' | normalise)
if [ "$kind" = dos ]; then
    usage_text=$("$program" --bus=sim --io=none '/?' 2>&1 </dev/null) || true
    usage_options=$(grep -oE '(^|[[:space:]<{[])/[A-Za-z?]' <<<"$usage_text" | tr -d ' <{[' | normalise)
    program_options=$(printf '%s\n%s\n' "$program_options" "$usage_options" | sed '/^$/d' | sort -u)
fi
[ -n "$program_options" ] || { echo "$(basename "$program") named no option at all: $help_text"; exit 1; }
hidden_options=$(printf '%s\n' "${hidden[@]}" | sed '/^$/d' | normalise)

status=0
name=$(basename "$page")
while read -r o; do
    [ -z "$o" ] && continue
    grep -qxF -- "$o" <<<"$page_options" || { echo "$name: does not list $o, which $(basename "$program") names"; status=1; }
done <<<"$program_options"
while read -r o; do
    [ -z "$o" ] && continue
    grep -qxF -- "$o" <<<"$program_options" && continue
    grep -qxF -- "$o" <<<"$hidden_options" && continue
    echo "$name: lists $o, which $(basename "$program") does not name"
    status=1
done <<<"$page_options"
while read -r o; do
    [ -z "$o" ] && continue
    grep -qxF -- "$o" <<<"$page_options" || { echo "$name: does not list $o, which the program takes unnamed"; status=1; }
done <<<"$hidden_options"
[ $status -eq 0 ] && echo "$name: lists the $(wc -l <<<"$page_options") options of $(basename "$program")"
exit $status
