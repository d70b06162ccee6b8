#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, the `fuzz` preset) and runs each over its seed corpus a fixed
# number of times: scripts/run-fuzz.sh [RUNS]   (default 2000 runs a target; seconds in all).
# A copy of the corpus is used, so the repository's seeds stay as they are. For a long run of one
# target: build-fuzz/bin/NAME_fuzz -max_total_time=3600 fuzz/corpus/NAME
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-2000}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for dir in fuzz/corpus/*/; do
    name=$(basename "$dir")
    mkdir -p "$work/$name"
    cp "$dir"* "$work/$name/"
    if build-fuzz/bin/"${name}_fuzz" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$work/$name-" "$work/$name" > "$work/$name.log" 2>&1; then
        echo "fuzz $name: $runs runs, no finding"
    else
        echo "fuzz $name: FINDING"
        tail -n 40 "$work/$name.log"
        failed=$((failed + 1))
    fi
done
[ "$failed" -eq 0 ]
