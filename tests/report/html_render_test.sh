#!/usr/bin/env bash
# Renders the HTML report of made-up logs in headless Chromium and checks the screenshot: every
# plot panel is there and none is empty.
# Usage: html_render_test.sh Z47REPORT MAKE_SAMPLE_LOGS PLOT_FRAMES REPO_ROOT
set -uo pipefail
report=$1 samples=$2 frames=$3 repo=$4
browser=$(command -v chromium || command -v chromium-browser || true)
[[ -n $browser ]] || { echo "skipped: headless Chromium is missing (scripts/install-deps.sh installs it)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t logs < <("$samples" "$work/logs" 3 900 7) || exit 1
"$report" --setup "$repo/examples/z47r.set" --setup "ST3=$repo/examples/z47r-22.set" \
    --html "$work/report.html" "${logs[@]}" > "$work/summary.txt" || { echo "z47report failed"; exit 1; }
plots=$(grep -o 'class="plot"' "$work/report.html" | wc -l)
(( plots > 2 )) || { echo "only $plots plots in the report"; exit 1; }
# Two plots a row, 290 px a row, and room for the tables.
height=$(( (plots / 2) * 300 + 3000 ))
timeout 120 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
    --user-data-dir="$work/profile" --window-size=1220,$height --screenshot="$work/shot.png" \
    "file://$work/report.html" > "$work/browser.log" 2>&1
[[ -s $work/shot.png ]] || { echo "no screenshot"; cat "$work/browser.log"; exit 1; }
"$frames" "$work/shot.png" "$plots"
