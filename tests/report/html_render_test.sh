#!/usr/bin/env bash
# Renders the HTML report of three stations' shifts of simulated drives in headless Chromium and
# checks the screenshot: every plot panel is there and none is empty.
# Usage: html_render_test.sh Z47REPORT ATPZ47 PLOT_FRAMES REPO_ROOT MAKE_SAMPLE_LOGS
set -uo pipefail
report=$1 atp=$2 frames=$3 repo=$4 samples=$5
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
# Chromium binds a socket in its TMPDIR, and a socket's path is at most 107 characters: a deep
# build tree's (a package build's) is too long, a relative one from the work folder is short.
mkdir -p "$work/tmp"
(cd "$work" && TMPDIR=tmp timeout 120 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
    --user-data-dir="$work/profile" --window-size=1220,$height --screenshot="$work/shot.png" \
    "file://$work/report.html") > "$work/browser.log" 2>&1
[[ -s $work/shot.png ]] || { echo "no screenshot"; cat "$work/browser.log"; exit 1; }
"$frames" "$work/shot.png" "$plots"
status=$?
(( status == 0 )) || exit $status

# Many stations: logs of 12 and 20 stations, one drive with its spin-up far over the limit. The
# screenshot must show the failure Pareto's bars, the value beyond its limit in its own red, and
# every station's colour (the run charts' legends list them all, in natural order).
palette=(1f77b4 ff7f0e 2ca02c 9467bd 8c564b e377c2 17becf bcbd22 393b79 637939
         7f7f7f aec7e8 ffbb78 98df8a c5b0d5 c49c94 f7b6d2 9edae5 dbdb8d 000000)
for stations in 12 20; do
    dir=$work/many$stations
    mapfile -t many < <("$samples" "$dir" "$stations" $((stations * 40)) 11) || exit 1
    (( ${#many[@]} == stations )) || { echo "no logs of $stations stations"; exit 1; }
    printf '  99999,  2500,XXXXX \n' >> "${many[0]}"
    "$report" --setup "$repo/examples/bench/shift.set" --html "$dir/report.html" "${many[@]}" > "$dir/summary.txt" ||
        { echo "z47report failed on $stations stations"; exit 1; }
    # Natural order: ST2 before ST10 in the station table.
    order=$(grep -o '<tr><td>ST[0-9]*</td>' "$dir/report.html" | head -"$stations" | tr -dc '0-9\n' | tr '\n' ' ')
    [[ $order == "$(seq -s ' ' 1 "$stations") " ]] || { echo "stations not in natural order: $order"; exit 1; }
    # The first run chart (spin-up, measured on every drive) names every station in its legend.
    entries=$(grep -o '<div class="legend">.*' "$dir/report.html" | head -1 | sed 's|</div>.*||' |
              grep -o '<span><i style=' | wc -l)
    (( entries == stations )) || { echo "$entries legend entries, not $stations"; exit 1; }
    plots=$(grep -o 'class="plot"' "$dir/report.html" | wc -l)
    height=$(( (plots / 2) * 360 + 3000 ))
    (cd "$work" && TMPDIR=tmp timeout 120 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars \
        --force-device-scale-factor=1 --user-data-dir="$work/profile" --window-size=1220,$height \
        --screenshot="$dir/shot.png" "file://$dir/report.html") > "$dir/browser.log" 2>&1
    [[ -s $dir/shot.png ]] || { echo "no screenshot of $stations stations"; cat "$dir/browser.log"; exit 1; }
    wanted=("#5b3f8c:200" "#ff0000:20")
    for ((i = 0; i < stations; i++)); do wanted+=("#${palette[i]}:50"); done
    echo "$stations stations:"
    "$frames" "$dir/shot.png" "$plots" "${wanted[@]}" || exit 1
done
