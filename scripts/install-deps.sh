#!/usr/bin/env bash
# Installs the cross toolchain, Wine (32-bit), Xvfb and GoogleTest sources on Debian 12.
# Idempotent: returns quickly when everything is present.
set -euo pipefail

# xcompmgr composes the run script's own X server as a desktop does, so that the window's
# alpha blends with what lies behind it; libx11-6 and libxtst6 let scripts/xdesktop.py set
# the desktop's colour and drive the mouse.
# squid is the real proxy server the proxy tests start on loopback; nginx the real web server
# that answers for the services by name on 127.0.0.x and ::1 (scripts/with-nginx.py), and
# that asks for a sign-in it has no right to (scripts/with-nginx-sign-in.py).
packages=(cmake ninja-build g++-mingw-w64-i686-posix g++-mingw-w64-i686 wine wine32:i386
          xvfb xauth x11-utils imagemagick googletest python3 xcompmgr libx11-6 libxtst6
          squid nginx)
# openbox stacks windows as a desktop does, for the tests of the window's place among others.
packages+=(openbox)
# ip and unshare give the test of the adapters' poll a network namespace of its own.
packages+=(iproute2 util-linux)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
