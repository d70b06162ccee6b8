#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are missing.
# As root: apt-get update once, then apt-get install -y. As another user: prints the line to run.
set -euo pipefail
packages=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev libncurses-dev
          libtomlplusplus-dev tmux)
# The real-stack SCSI test boots a guest kernel; its packages come along when asked for.
if [ "${KRZ_WITH_GUEST:-1}" = 1 ]; then
  packages+=(qemu-system-x86 linux-image-amd64 busybox-static cpio xorriso sg3-utils)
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
