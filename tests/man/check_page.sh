#!/usr/bin/env bash
# A manual page renders without a single warning of groff's (all warnings on).
#   check_page.sh PAGE
set -euo pipefail
page=$1
command -v groff >/dev/null || { echo "skipped: groff is not installed"; exit 77; }
warnings=$(groff -ww -z -man "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    exit 1
fi
# whatis and apropos read the line under NAME as "name - what it is".
name=$(basename "$page"); name=${name%.*}
groff -Tutf8 -P-cbou -rLL=2000n -man "$page" | grep -A1 '^NAME' | grep -q "^ *$name - ." ||
    { echo "$page: no \"$name - ...\" line under NAME"; exit 1; }
echo "$page: rendered without warnings"
