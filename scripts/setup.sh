#!/usr/bin/env bash
# Installs what the builds, the tests and the program need on Debian 12.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ make clang libclang-rt-14-dev
  googletest libgtest-dev libbenchmark-dev hyperfine libcurl4-openssl-dev
  libhiredis-dev redis-server redis-tools
  g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686 zlib1g-dev libz-mingw-w64-dev
  wine wine32:i386 wine64 fonts-wine
  xvfb xauth x11-utils imagemagick xdotool xclip
  python3 python3-aiosmtpd sharutils coreutils file procps time
  openssl dovecot-imapd dovecot-lmtpd postfix uudeview
  opendkim opendkim-tools postfix-policyd-spf-python python3-dkim python3-dnslib
  dpkg-dev debhelper lintian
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
fresh_services=()
for service in dovecot-core postfix opendkim; do
  dpkg-query -W -f='${Status}' "$service" 2>/dev/null | grep -q 'install ok installed' || fresh_services+=("$service")
done
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
# No service starts while installing: Dovecot's, Postfix's and OpenDKIM's packages
# would start the machine's own mail servers, while the tests run servers
# of their own on configurations they write. A policy-rc.d made here goes
# again at the end.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  trap 'rm -f "$policy"' EXIT
  trap 'exit 130' INT TERM HUP
fi
# Postfix asks what kind of mail server the machine is: none. Its package
# then writes no main.cf and touches no alias file, and the machine stays
# without a mail server of its own.
echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# Under systemd the packages also enable the machine's Dovecot and Postfix
# for the next boot; the tests never need them, so those installed here
# stay off.
if [ -d /run/systemd/system ]; then
  for service in "${fresh_services[@]}"; do
    case $service in
      dovecot-core) systemctl disable --quiet dovecot.service dovecot.socket 2>/dev/null || true ;;
      postfix) systemctl disable --quiet postfix.service 2>/dev/null || true ;;
      opendkim) systemctl disable --quiet opendkim.service 2>/dev/null || true ;;
    esac
  done
fi
