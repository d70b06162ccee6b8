#!/usr/bin/env bash
# Every page that a manual page names as NAME(N) is one of the package's pages.
#   check_references.sh PAGE...
set -euo pipefail
command -v groff >/dev/null || { echo "skipped: groff is not installed"; exit 77; }
declare -A ours
for page in "$@"; do
    base=$(basename "$page")
    ours["${base%.*}(${base##*.})"]=1
done
status=0
for page in "$@"; do
    while read -r ref; do
        [ -n "${ours[$ref]:-}" ] || { echo "$(basename "$page"): names $ref, which is not one of the pages"; status=1; }
    done < <(groff -Tutf8 -P-cbou -rLL=2000n -man "$page" | grep -oE '[A-Za-z0-9_.-]+\([1-8]\)' | sort -u)
done
[ $status -eq 0 ] && echo "$# pages: every page named is there"
exit $status
