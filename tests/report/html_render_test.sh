#!/usr/bin/env bash
# Renders the HTML report of three stations' shifts of simulated drives in headless Chromium and
# checks the screenshot: every plot panel is there and none is empty.
# Usage: html_render_test.sh Z47REPORT ATPZ47 PLOT_FRAMES REPO_ROOT
set -uo pipefail
report=$1 atp=$2 frames=$3 repo=$4
browser=$(command -v chromium || command -v chromium-browser || true)
[[ -n $browser ]] || { echo "skipped: headless Chromium is missing (scripts/install-deps.sh installs it)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t logs < <(ATPZ47=$atp "$repo/examples/report/make-shift-logs.sh" "$work/logs" 40 3) || exit 1
(( ${#logs[@]} == 3 )) || { echo "no shift logs"; exit 1; }
"$report" --setup "$repo/examples/bench/shift.set" --html "$work/report.html" "${logs[@]}" > "$work/summary.txt" ||
    { echo "z47report failed"; exit 1; }
grep -q "^Drives 120: " "$work/summary.txt" || { echo "not all 120 drives in the summary"; cat "$work/summary.txt"; exit 1; }
plots=$(grep -o 'class="plot"' "$work/report.html" | wc -l)
(( plots > 2 )) || { echo "only $plots plots in the report"; exit 1; }
# Two plots a row, 290 px a row, and room for the tables.
height=$(( (plots / 2) * 300 + 3000 ))
timeout 120 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
    --user-data-dir="$work/profile" --window-size=1220,$height --screenshot="$work/shot.png" \
    "file://$work/report.html" > "$work/browser.log" 2>&1
[[ -s $work/shot.png ]] || { echo "no screenshot"; cat "$work/browser.log"; exit 1; }
"$frames" "$work/shot.png" "$plots"
