#!/usr/bin/env bash
# Installs what the builds, the tests and the program need on Debian 12.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ make clang libclang-rt-14-dev
  googletest libgtest-dev libbenchmark-dev hyperfine libcurl4-openssl-dev
  g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
  wine wine32:i386 wine64 fonts-wine
  xvfb xauth x11-utils imagemagick xdotool xclip
  python3 python3-aiosmtpd sharutils coreutils file procps time
  openssl dovecot-imapd uudeview
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run once as root:  sudo $0" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
fresh_dovecot=no
dpkg-query -W -f='${Status}' dovecot-core 2>/dev/null | grep -q 'install ok installed' || fresh_dovecot=yes
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
# No service starts while installing: Dovecot's package would start the
# machine's own mail server, while the tests run one of their own on a
# configuration they write. A policy-rc.d made here goes again at the end.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  trap 'rm -f "$policy"' EXIT
  trap 'exit 130' INT TERM HUP
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# Under systemd the package also enables the machine's Dovecot for the next
# boot; the tests never need it, so a Dovecot installed here stays off.
if [ $fresh_dovecot = yes ] && [ -d /run/systemd/system ]; then
  systemctl disable --quiet dovecot.service dovecot.socket 2>/dev/null || true
fi
