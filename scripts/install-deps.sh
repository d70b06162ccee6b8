#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are missing.
# As root: apt-get update once, then apt-get install -y. As another user: prints the line to run.
# The packages of the real-stack SCSI test (a QEMU guest) come along unless KRZ_WITH_GUEST=0; that
# test skips itself when they cannot be had, so failing to install them does not stop the build.
set -euo pipefail
packages=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev libncurses-dev
          libtomlplusplus-dev tmux zlib1g-dev chromium libcap2-bin)
guest=(qemu-system-x86 linux-image-amd64 busybox-static cpio xorriso sg3-utils)

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
mapfile -t missing < <(missing_of "${packages[@]}")
missing_guest=()
[ "${KRZ_WITH_GUEST:-1}" = 1 ] && mapfile -t missing_guest < <(missing_of "${guest[@]}")
[ ${#missing[@]} -eq 0 ] && [ ${#missing_guest[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]} ${missing_guest[*]}" >&2
  [ ${#missing[@]} -eq 0 ] && exit 0
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
[ ${#missing[@]} -eq 0 ] || apt-get install -y --no-install-recommends "${missing[@]}"
if [ ${#missing_guest[@]} -gt 0 ]; then
  apt-get install -y --no-install-recommends "${missing_guest[@]}" ||
    echo "install-deps: the QEMU guest's packages could not be installed; the real-stack test will skip" >&2
fi
