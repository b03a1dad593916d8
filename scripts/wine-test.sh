#!/usr/bin/env bash
# Cross-builds zephrantile.exe with mingw-w64, packs the Windows zip, unpacks it into a fresh
# folder and runs the black-box tests under wine on the unpacked .exe, the program's COM port
# mapped to a pseudo-terminal that the test plays the board on (or that boardsim plays on).
#
# Usage: scripts/wine-test.sh [build-dir]      (default: build/win64)
# This script is the CTest test of the label "wine" in a native build tree, which runs it with a
# build directory below that tree: `ctest --test-dir build/release -L wine` (as scripts/test.sh
# does) or this script directly run the same steps.
#
# boardsim is taken from $BOARDSIM_BIN when that is set, else built natively in BUILD-DIR-native.
#
# Wine maps COM1 to /dev/ttyS0 by default, which on these machines is the machine's own console,
# and gives every serial device it finds the lowest COM number its Ports key leaves free, up to
# COM256. Before any program runs, the wine registry maps COM1, COM2 and COM12 to one stable link
# under the build directory (each test points it at a fresh pseudo-terminal) and hides every
# other COM port. Wine (8.0) takes no Ports value above COM255, so the first serial device still lands on
# COM256: once the session has made its device links, that link is pointed at a path that does
# not exist. Then every link is checked (no COM link elsewhere, none at a serial device), and the
# tests check them all again before every run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/win64}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh g++-mingw-w64-x86-64 wine wine64 ser2net
for tool in x86_64-w64-mingw32-g++ wine wineboot wineserver python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "wine-test: $tool is missing (scripts/install-deps.sh g++-mingw-w64-x86-64 wine wine64)" >&2
        exit 1
    fi
done

echo "== Windows cross-build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DZEPH_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

echo "== Windows zip, unpacked into a fresh folder"
version=$(sed -n 's/^project(zephrantile VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
zip="$build/packages/zephrantile-$version-win64.zip"
rm -f "$zip"
(cd "$build" && cpack -G ZIP -B "$build/packages" >/dev/null)
unpacked="$build/unpacked"
rm -rf "$unpacked"
python3 -m zipfile -e "$zip" "$unpacked"
echo "$zip"
python3 -m zipfile -l "$zip"
exe="$unpacked/zephrantile-$version-win64/zephrantile.exe"

echo "== boardsim (native)"
if [ -z "${BOARDSIM_BIN:-}" ]; then
    native="$build-native"
    cmake -S "$root" -B "$native" -DBUILD_TESTING=OFF -DZEPH_BENCH=OFF -DZEPH_WERROR=ON >/dev/null
    cmake --build "$native" -j "$jobs" --target boardsim
    BOARDSIM_BIN="$native/boardsim"
fi
export BOARDSIM_BIN

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
portdir="$build/wine-port"
link="$portdir/com-link"
log="$build/wine-test.log"
mkdir -p "$portdir"
: >"$log"

# Only this prefix's server is ended, and only when this script leaves.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

echo "== wine prefix and port mapping"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >>"$log" 2>&1
    wineserver -w
fi
# The stable link points at nothing until a test points it at its pseudo-terminal.
rm -f "$link"
ln -s "$portdir/no-such-device" "$link"
for n in $(seq 1 255); do
    case $n in
        1 | 2 | 12) printf '"COM%d"="%s"\n' "$n" "$link" ;;
        *) printf '"COM%d"=""\n' "$n" ;;
    esac
done | sort >"$portdir/ports.txt"
# The mapping as the prefix holds it; imported (and a new session started) only when it differs.
awk '/^\[/ { inside = ($1 == "[Software\\\\Wine\\\\Ports]") } inside && /^"COM/' \
    "$WINEPREFIX/system.reg" | sort >"$portdir/ports-now.txt"
if ! cmp -s "$portdir/ports.txt" "$portdir/ports-now.txt"; then
    { printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'; cat "$portdir/ports.txt"; } \
        >"$portdir/ports.reg"
    # Wine's drive Z: is the root of the file system.
    wine regedit /S "Z:${portdir//\//\\}\\ports.reg" >>"$log" 2>&1
    wineserver -w
fi

# A new session applies the registry to the prefix's device links. The server stays up for the
# tests, its output and that of wine's own background processes going to the log.
wineserver -p 2>>"$log"
wine reg query 'HKLM\Software\Wine\Ports' /v COM1 >"$portdir/com1.txt" 2>>"$log"
if ! grep -qF "$link" "$portdir/com1.txt"; then
    echo "wine-test: COM1 is not mapped to $link in the wine registry; not running anything" >&2
    exit 1
fi
nowhere="$portdir/no-such-device"
for device in "$WINEPREFIX"/dosdevices/com*; do
    [ -L "$device" ] || continue
    number=$(basename "$device")
    number=${number#com}
    if [ "$number" -ge 256 ] && [ "$(readlink "$device")" != "$nowhere" ]; then
        ln -sfn "$nowhere" "$device"
    fi
done
for device in "$WINEPREFIX"/dosdevices/*; do
    [ -L "$device" ] || continue
    name=$(basename "$device")
    target=$(readlink "$device")
    number=${name#com}
    case "$name:$target" in
        *:/dev/ttyS* | *:/dev/ttyUSB* | *:/dev/ttyACM* | *:/dev/ttyAMA*)
            echo "wine-test: $name points at the serial device $target; not running anything" >&2
            exit 1
            ;;
        com*:"$link") ;;
        com*:"$nowhere") [ "$number" -ge 256 ] || {
            echo "wine-test: $name is hidden by its link, not by the registry; not running anything" >&2
            exit 1
        } ;;
        com*:*)
            echo "wine-test: $name points at $target, not at $link; not running anything" >&2
            exit 1
            ;;
    esac
done
if [ "$(readlink "$WINEPREFIX/dosdevices/com1")" != "$link" ]; then
    echo "wine-test: COM1 of the wine prefix is not $link; not running anything" >&2
    exit 1
fi

echo "== black-box tests under wine"
ZEPH_EXE="$exe" ZEPH_PORT_LINK="$link" ZEPH_VERSION="$version" \
    python3 "$root/tests/wine/wine_blackbox.py"
