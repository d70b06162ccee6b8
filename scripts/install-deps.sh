#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are missing.
# As root: apt-get update once, then apt-get install -y. As another user: prints the line to run.
#   install-deps.sh          the programs and all their tests
#   install-deps.sh --main   only what building the programs needs (scripts/run-main.sh)
# The real-stack tests boot the distribution's kernel in QEMU (tests/guest/run-guest.sh), so the
# guest's packages are required like the rest (reading the kernel image needs root).
set -euo pipefail
# Building the programs and their manual pages.
packages=(build-essential cmake pkg-config libncurses-dev libtomlplusplus-dev nlohmann-json3-dev
          nettle-dev libcap-ng-dev scdoc)
if [ "${1:-}" != --main ]; then
  packages+=(googletest libgtest-dev libgmock-dev tmux zlib1g-dev chromium libcap2-bin clang
             groff-base                             # the manual pages' tests
             debhelper dpkg-dev fakeroot lintian    # the Debian package and its test
             qemu-system-x86 linux-image-amd64 busybox-static cpio xorriso sg3-utils lsscsi udev
             jq)                                    # the guest tests' JSON comparisons
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
