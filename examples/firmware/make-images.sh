#!/usr/bin/env bash
# Makes the firmware images of the examples with z47image (the one built in the source tree, else the
# installed one on PATH):
#   krz47r-201.bin   256 KiB image, revision 2.01 (262,174 bytes, for Z47UPD and ROMWRITE)
#   krz47r-300.bin   512 KiB image, revision 3.00 (524,318 bytes, for Z47UPD)
# Usage: examples/firmware/make-images.sh [output folder]   (default: this folder)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tool="$here/../../build/bin/z47image"
[ -x "$tool" ] || tool="$(command -v z47image || true)"
out="${1:-$here}"
[ -n "$tool" ] || { echo "z47image not found: run scripts/build.sh first, or install the package" >&2; exit 1; }
mkdir -p "$out"
"$tool" --size 256 --revision 2.01 --date "1997/06/30 " "$out/krz47r-201.bin"
"$tool" --size 512 --revision 3.00 --date "1997/09/15 " "$out/krz47r-300.bin"
