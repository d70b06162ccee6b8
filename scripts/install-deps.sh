#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are missing.
# As root: apt-get update once, then apt-get install -y. As another user: prints the line to run.
# The real-stack tests boot the distribution's kernel in QEMU (tests/guest/run-guest.sh), so the
# guest's packages are required like the rest (reading the kernel image needs root).
# KRZ_WITH_GUEST=0 leaves them out, for running the programs without their tests.
set -euo pipefail
packages=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev libncurses-dev
          libtomlplusplus-dev nlohmann-json3-dev nettle-dev libcap-ng-dev tmux zlib1g-dev chromium libcap2-bin clang
          scdoc groff-base                       # the manual pages and their tests
          debhelper dpkg-dev fakeroot lintian)   # the Debian package and its test
[ "${KRZ_WITH_GUEST:-1}" = 0 ] ||
  packages+=(qemu-system-x86 linux-image-amd64 busybox-static cpio xorriso sg3-utils lsscsi udev)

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
