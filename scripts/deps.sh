#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test needs is missing.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libvterm-dev zip unzip arj clang libclang-rt-dev samba python3-impacket)
# cpack -G DEB: dpkg-shlibdeps finds the package's dependencies, with file;
# scripts/package_check.sh runs lintian and hardening-check (devscripts).
packages+=(dpkg-dev file lintian devscripts)
# bench/run: a scratch XFS image for the reflink line, strace for the calls per file,
# rsync as a peer.
packages+=(xfsprogs strace rsync)
# Drives on an SMB server: the client library; smbclient for experiments and bench/.
packages+=(libsmbclient-dev smbclient)
# scripts/test.sh checks the house style.
packages+=(clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
