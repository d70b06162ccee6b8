#!/usr/bin/env bash
# Installs what is missing, builds, and starts the acceptance test on the simulated station.
# Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
KRZ_WITH_GUEST=0 bash scripts/install-deps.sh
bash scripts/build.sh default
if [ -x build/bin/atpZ47 ]; then
  # The log Z47R.csv goes into the current folder: keep it out of the sources.
  mkdir -p run && cd run
  exec ../build/bin/atpZ47 --bus=sim:../examples/bench/station.toml /F:../examples/z47r.set /N:LINE1,KRZ47R "$@"
fi
exec build/bin/screendemo "$@"
