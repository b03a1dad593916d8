#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs, with apt-get, the Debian packages asked for that the machine lacks.
# Usage: scripts/install-deps.sh [package...]   (default: everything scripts/test.sh needs)
#
# Exits 0 when every package asked for is installed afterwards. Run by a user other than root,
# or where apt-get is missing, it installs nothing: it names the missing packages and exits 1,
# so that a caller stops before it needs them.
set -euo pipefail

wanted=("$@")
if [ ${#wanted[@]} -eq 0 ]; then
    wanted=(cmake g++ googletest libgtest-dev python3 clang libclang-rt-14-dev clang-format-14
            polyglot dpkg-dev groff-base lintian g++-mingw-w64-x86-64 wine wine64
            qemu-system-x86 linux-image-amd64 busybox-static cpio ser2net
            crossbuild-essential-arm64 crossbuild-essential-armhf qemu-user
            gnome-chess xvfb xdotool imagemagick dbus libglib2.0-bin scid xauth chessx xclip
            pychess knights stockfish qtbase5-dev libqt5svg5-dev make)
fi

missing_packages() {
    local pkg
    for pkg in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            echo "$pkg"
        fi
    done
}

mapfile -t missing < <(missing_packages)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "install-deps: these packages are missing: ${missing[*]}" >&2
    if command -v apt-get >/dev/null; then
        echo "install-deps: install them as root: sudo apt-get install ${missing[*]}" >&2
    else
        echo "install-deps: install them (or what this system calls them), then run again" >&2
    fi
    exit 1
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

mapfile -t still_missing < <(missing_packages)
if [ ${#still_missing[@]} -gt 0 ]; then
    echo "install-deps: still missing after apt-get install: ${still_missing[*]}" >&2
    exit 1
fi
