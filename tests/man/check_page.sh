#!/usr/bin/env bash
# A manual page renders without a single warning of groff's (all warnings on), has the sections its
# kind needs and names no example file that only an installed package has without saying so.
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
text=$(groff -Tutf8 -P-cbou -rLL=2000n -man "$page")
# A program's page says how it ends.
case $(basename "$page") in
*.[18]) grep -q '^EXIT STATUS' <<<"$text" || { echo "$page: no EXIT STATUS section"; exit 1; } ;;
esac
# Example files named by their installed place exist only after installing: the page says so.
if grep -q '/examples/' <<<"$text" && ! grep -q 'in a source tree' <<<"$text"; then
    echo "$page: names installed example files without saying where they are in a source tree"
    exit 1
fi
echo "$page: rendered without warnings"
