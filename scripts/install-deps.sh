#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the test suite needs and the machine lacks.
# Usage: scripts/install-deps.sh [package...]   (default: everything the tests use)
set -euo pipefail

wanted=("$@")
if [ ${#wanted[@]} -eq 0 ]; then
    wanted=(cmake g++ googletest libgtest-dev python3 clang libclang-rt-14-dev polyglot dpkg-dev
            groff-base)
fi

missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "install-deps: missing packages (${missing[*]}); install them as root" >&2
    exit 0
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
