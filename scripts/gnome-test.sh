#!/usr/bin/env bash
# Plays two whole games in GNOME Chess, headless under Xvfb, with the program as its UCI engine
# and the simulated board on a pseudo-terminal (tests/gui/gnome_chess_games.py). Installs GNOME
# Chess and the tools the test drives it with when they are missing (as root).
#
# Usage: scripts/gnome-test.sh [build-dir]      (default: build/release)
# zephrantile and boardsim are built there first (configured as a release build when the
# directory is new).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/release}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

scripts/install-deps.sh gnome-chess xvfb xdotool imagemagick dbus libglib2.0-bin python3
missing=()
for tool in /usr/games/gnome-chess Xvfb xdotool import dbus-run-session gsettings python3; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "gnome-test: missing ${missing[*]} (scripts/install-deps.sh gnome-chess xvfb xdotool imagemagick dbus libglib2.0-bin, as root)" >&2
    exit 1
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j 2 --target zephrantile boardsim >/dev/null

ZEPH_BIN="$build/zephrantile" BOARDSIM_BIN="$build/boardsim" ZEPH_SOURCE_DIR="$root" \
    python3 "$root/tests/gui/gnome_chess_games.py"
