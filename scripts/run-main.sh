#!/usr/bin/env bash
# Installs what building atpZ47 needs, builds atpZ47 alone (build-main/, no tests) and starts the
# acceptance test on the simulated station. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --main
cmake --preset main >/dev/null
cmake --build --preset main -j "$(nproc)"
# The log Z47R.csv goes into the current folder: keep it out of the sources.
mkdir -p run && cd run
exec ../build-main/bin/atpZ47 --bus=sim:../examples/bench/station.toml /F:../examples/z47r.set /N:LINE1,KRZ47R "$@"
